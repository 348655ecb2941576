// The page view set-up of a script run on the own swapchain: the window's composition target,
// the own swapchain from --present, --latency and the client size, and the vblank clock on the
// same display clock as the swapchain's present targets. The canvas over the swapchain and the
// page layer come with their own work.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "base/result.h"
#include "host/src/command_line/options.h"
#include "host/src/presentation/swapchain.h"
#include "host/src/presentation/vblank_clock.h"
#include "host/src/upscale/streamline.h"
#include "platform/compose/composition_target.h"
#include "platform/window/window.h"

namespace zantrel_host {

// What the set-up makes; the App keeps it for the run (replacing earlier ones).
struct ScriptPageView {
  std::shared_ptr<zcompose::CompositionTarget> composition_target;
  std::shared_ptr<presentation::OwnSwapchain> own_swapchain;
};

// Builds `view` for `window`. `refresh_hz` is the rate of the window's monitor (none or 0:
// unknown, 60 Hz). The vblank clock is started only when `vblank_clock` holds none (once per
// process); the swapchain gets its cells. `environment` goes to the swapchain (the shell passes
// its stderr writer). With `streamline` (--sl loaded it) the swapchain binds it, arms Reflex,
// presents through its proxy and sends the present's markers. With `frame_gen` the swapchain
// presents through frame generation's swap chain whenever generation is wanted. An error's
// message is the text the caller prints after "[host] ".
[[nodiscard]] zb::Status CreateScriptPageView(const Options& options,
                                              std::shared_ptr<zplatform::window::Window> window,
                                              std::optional<double> refresh_hz,
                                              uint32_t client_width, uint32_t client_height,
                                              ScriptPageView& view,
                                              std::optional<presentation::VblankClock>& vblank_clock,
                                              presentation::VblankHooks hooks = {},
                                              presentation::SwapchainEnvironment environment = {},
                                              SharedStreamline streamline = nullptr,
                                              std::shared_ptr<presentation::SwapchainFrameGen>
                                                  frame_gen = nullptr);

}  // namespace zantrel_host
