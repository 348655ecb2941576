// The event loop's application state: one record for the whole run, handed mutably to every
// handler on the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "host/src/command_line/options.h"
#include "host/src/product/product.h"
#include "host/src/window/input_state.h"
#include "host/src/window/loop_pacing.h"
#include "host/src/window/page_messages.h"
#include "host/src/window/pump.h"
#include "host/src/window/pump_links.h"
#include "host/src/window/shared.h"
#include "host/src/window/window_mode.h"

namespace kestrine::hal_canvas {
class HalCanvas;
}

namespace zantrel_host {

// The script runtime's record lives in script/script_runtime.h, above this folder: the runtime
// that makes the record hands over how to delete it, so the window side links none of it.
struct ScriptRuntime;
// The Streamline binding (upscale/streamline.h); the window side only keeps it.
class Streamline;
class UpscalerHost;
// Frame generation (upscale/frame_gen.h); the window side only keeps it.
class FrameGen;
struct ScriptRuntimeDeleter {
  void (*destroy)(ScriptRuntime* script) = nullptr;
  void operator()(ScriptRuntime* script) const { destroy(script); }
};

struct App {
  App(Options options_in, int64_t now)
      : options(std::move(options_in)), last_frame_at(now), shared(std::make_shared<Shared>()) {}

  // Ends the run with `code` unless an earlier request did: the first one wins.
  void RequestExit(int32_t code) {
    if (exiting) return;
    exiting = true;
    exit_code = code;
  }

  Options options;
  // The run's product record, which saves the window section of host.json; none in tests of the
  // App alone.
  Product* product = nullptr;
  // Seconds from first_frame_at to each counted frame, for the exit statistics.
  std::vector<double> frame_times;
  // Clock ticks (platform/clock) of the start of the last script frame or page tick.
  int64_t last_frame_at;
  std::optional<int64_t> first_frame_at;
  uint64_t frame_count = 0;
  int32_t exit_code = 0;
  bool exiting = false;
  std::shared_ptr<Shared> shared;
  // The Streamline binding when --sl loaded it: script frames and the own swapchain use it.
  std::shared_ptr<Streamline> streamline;
  // The upscaler registry when a vendor library loaded; scripts and the page share it.
  std::shared_ptr<UpscalerHost> upscalers;
  // Frame generation when FidelityFX loaded and --fg names a variant or a page runs; the own
  // swapchain, the registry and the page share it.
  std::shared_ptr<FrameGen> frame_gen;

  // The script runtime with its bootstrap hooks and the main module's evaluation; absent in page
  // and product mode and before create_script_runtime.
  std::unique_ptr<ScriptRuntime, ScriptRuntimeDeleter> script_runtime;

  // The event loop while it runs, and the game window once App::resumed made it.
  zplatform::window::EventLoop* event_loop = nullptr;
  std::shared_ptr<zplatform::window::Window> window;
  WindowModeState window_modes;
  InputState input;
  PumpState pump;
  TickPacing pacing{options.wire_pipe};
  // The measured window and the last reload, kept by the page's messages.
  PageMessageState page_messages;
  // Built by the page set-up (create_page_view): the own swapchain, and with a page the wire;
  // with a page or --hud the layer over the window (also Shared::hud).
  std::shared_ptr<OwnSwapchainLink> own_swapchain;
  // The script canvas over the own swapchain, made with it; the script runtime gets it.
  std::shared_ptr<kestrine::hal_canvas::HalCanvas> hal_canvas;
  // Waits until the canvas's device thread has finished what it runs. Set with hal_canvas by the
  // script page set-up, so that the window side needs nothing of the binding.
  std::function<void()> sync_canvas_device;
  std::unique_ptr<PageWire> wire;
  std::shared_ptr<PageLayer> page_layer;
  // Brings the page layer's newest picture to the window where no present of the own swapchain
  // will (the page set-up's, when a window composes the layer; empty otherwise), and says when
  // to call again for a picture left to the own swapchain's next frame, should none come.
  std::function<zb::Result<std::optional<int64_t>>()> show_page_layer;
  // The pump's bounded waits, made with the event loop.
  std::unique_ptr<LoopWaits> waits;
  ScriptLinks script;
  PageViewFactory create_page_view;
};

}  // namespace zantrel_host
