// Host state shared between the shell and the script runtime's operations: one per run,
// reference-counted, used on the main thread only. The App, the script runtime's per-runtime
// state and the present callback each hold a reference. Nothing here is ever borrowed across a
// call into script code, so an operation always finds it free.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "host/src/presentation/scanout_tracker.h"
#include "platform/clock/clock.h"

namespace zplatform::window {
class Window;
}

namespace zantrel_host {

// The post side of the page or HUD layer: what `host.ui.post` reaches. Built by the page
// hosting; absent without a page or `--hud`.
class HudPoster {
 public:
  virtual ~HudPoster() = default;
  // True when the text went out; false while the layer's document is off its allowed origin.
  virtual bool PostJson(std::string_view json) = 0;
};

// A pointer-lock request waiting for the next page-message drain.
enum class LockRequest : uint8_t { kNone, kUnlock, kLock };

struct Shared {
  // The game window, from its creation on.
  std::shared_ptr<zplatform::window::Window> window;
  // The --out file of op_host_write_result.
  std::optional<std::filesystem::path> out_path;
  // The native handles the window surface needs: on X11 the Window id and the Display*.
  // 0 / null before the window exists.
  uint64_t hwnd = 0;
  void* hinstance = nullptr;
  // A script or page asked the run to end with this code; a later request replaces it.
  std::optional<int32_t> exit_request;
  // Input and HUD event objects for the script's `events` hook, emptied once per iteration.
  std::deque<nlohmann::ordered_json> events;
  std::shared_ptr<HudPoster> hud;
  // The window surface's present record for the exit summary. It is filled from a Direct3D 12
  // swapchain's statistics; no surface here has one, so it stays empty.
  presentation::ScanoutTracker surface_stats;
  // Clock ticks of the last redraw, the frame start of the window-surface path.
  int64_t last_redraw_qpc = 0;
  double qpc_frequency = static_cast<double>(zplatform::kClockFrequency);
  LockRequest lock_request = LockRequest::kNone;
  bool pointer_locked = false;
};

}  // namespace zantrel_host
