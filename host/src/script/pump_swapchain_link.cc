/*
 * Lets the pump drive the own swapchain through OwnSwapchainAdapter, which mostly forwards to the
 * swapchain in its view. CreateOwnSwapchainView builds that view, publishes the vblank cells, puts
 * a canvas over the swapchain and last hands the view to the adapter. Canvas and adapter thus work
 * on the same swapchain.
 */
#include "host/src/script/pump_swapchain_link.h"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>

#include "host/src/presentation/swapchain.h"
#include "host/src/process/stderr_writer.h"
#include "host/src/script/hal_canvas_host.h"
#include "host/src/upscale/frame_gen.h"
#include "host/src/window/app.h"
#include "host/src/window/window_messages.h"
#include "host/src/window/window_mode.h"
#include "platform/window/front.h"
#include "platform/window/priority.h"

namespace zantrel_host {

zplatform::wait::Waitable* OwnSwapchainAdapter::LatencyWaitable() {
  return view_.own_swapchain->LatencyWaitable();
}

bool OwnSwapchainAdapter::Configured() const {
  return view_.own_swapchain->configured() != nullptr;
}

bool OwnSwapchainAdapter::TakePresented() { return view_.own_swapchain->TakePresented(); }

void OwnSwapchainAdapter::SetFrameStart(int64_t qpc) { view_.own_swapchain->set_frame_start(qpc); }

void OwnSwapchainAdapter::Resize(uint32_t width, uint32_t height) {
  view_.own_swapchain->Resize(width, height);
}

presentation::PresentStats& OwnSwapchainAdapter::Stats() {
  return *view_.own_swapchain->present_stats();
}

const presentation::VblankCells* OwnSwapchainAdapter::Vblank() const {
  return view_.own_swapchain->vblank_cells();
}

// Gives the smallest latency among the n newest entries of the present monitor, counted from 1 as
// the newest. With n = 3 and latencies 5, 3 and 4 the result is 3. There is none while the
// swapchain is unconfigured, has no monitor, or n is 0.
std::optional<int64_t> OwnSwapchainAdapter::TakeFrameIds(size_t n) {
  const presentation::SwapchainBuffers* configured = view_.own_swapchain->configured();
  if (configured == nullptr || !configured->monitor || n == 0) return std::nullopt;
  const presentation::PresentMonitor& monitor = *configured->monitor;
  // Without an n-th newest value the answer is none, even if newer entries have one, so a minimum
  // over too short a history is not returned.
  if (!monitor.NthNewestLatency(n)) return std::nullopt;
  std::optional<int64_t> smallest;
  for (size_t i = 1; i <= n; ++i) {
    if (const auto delay = monitor.NthNewestLatency(i)) {
      smallest = smallest ? std::min(*smallest, *delay) : *delay;
    }
  }
  return smallest;
}

std::optional<nlohmann::ordered_json> OwnSwapchainAdapter::PresentStatsJson(bool reset) {
  return view_.own_swapchain->PresentStatsJson(reset);
}

std::string OwnSwapchainAdapter::PresentSummary() const {
  return presentation::PresentSummaryText(view_.own_swapchain->scanout_tracker());
}

bool OwnSwapchainAdapter::FramegenSwapchainActive() const {
  const presentation::SwapchainBuffers* configured = view_.own_swapchain->configured();
  // The null test must come first: an unconfigured swapchain has no buffers to ask and counts as
  // inactive.
  return configured != nullptr && configured->framegen;
}

zb::Status CreateOwnSwapchainView(App& app, uint32_t width, uint32_t height) {
  presentation::VblankHooks hooks;
  hooks.window_in_front = [] { return zplatform::window::WindowInFront(); };
  hooks.prio_enabled = [] { return zplatform::window::PrioEnabled(); };
  ScriptPageView view;
  // On an error this returns before the canvas, its callback and the adapter in `app` are
  // replaced.
  TRY(CreateScriptPageView(app.options, app.window, MonitorRefreshHz(app, GameMonitor(app)), width,
                           height, view, app.pacing.vblank_clock, std::move(hooks),
                           presentation::SwapchainEnvironment{.print = WriteStderrLine},
                           app.streamline, app.frame_gen));
  if (app.pacing.vblank_clock) app.pacing.vblank = app.pacing.vblank_clock->cells();
  app.hal_canvas = MakeOwnSwapchainCanvas(view.own_swapchain);
  // The callback holds the canvas weakly, so it does not prolong its life; once the canvas is
  // gone, the call does nothing.
  app.sync_canvas_device = [canvas = std::weak_ptr(app.hal_canvas)] {
    if (auto live = canvas.lock()) live->SyncDevice();
  };
  // The move empties `view`, so the canvas above has to take its swapchain first.
  app.own_swapchain = std::make_shared<OwnSwapchainAdapter>(std::move(view));
  return zb::Ok();
}

}  // namespace zantrel_host
