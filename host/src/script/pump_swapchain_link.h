// The own swapchain of presentation behind the pump's OwnSwapchainLink, and the page set-up that
// makes it (App::create_page_view for a script run on the own swapchain).
#pragma once

#include <cstdint>
#include <memory>

#include "base/result.h"
#include "host/src/script/page_view_script.h"
#include "host/src/window/pump_links.h"

namespace zantrel_host {

struct App;

class OwnSwapchainAdapter final : public OwnSwapchainLink {
 public:
  explicit OwnSwapchainAdapter(ScriptPageView view) : view_(std::move(view)) {}

  zplatform::wait::Waitable* LatencyWaitable() override;
  bool Configured() const override;
  bool TakePresented() override;
  void SetFrameStart(int64_t qpc) override;
  void Resize(uint32_t width, uint32_t height) override;
  presentation::PresentStats& Stats() override;
  const presentation::VblankCells* Vblank() const override;
  std::optional<int64_t> TakeFrameIds(size_t n) override;
  bool FramegenSwapchainActive() const override;
  std::optional<nlohmann::ordered_json> PresentStatsJson(bool reset) override;
  std::string PresentSummary() const override;

  // For the canvas, the script's present statistics and the exit summary.
  const std::shared_ptr<presentation::OwnSwapchain>& swapchain() const {
    return view_.own_swapchain;
  }

 private:
  ScriptPageView view_;  // the composition target lives as long as the swapchain on it
};

// The first steps of App::create_page_view: the composition target, the own swapchain, the
// script canvas over it and the vblank clock for a client of width x height. The page hosting
// builds the page layer and the wire on them.
[[nodiscard]] zb::Status CreateOwnSwapchainView(App& app, uint32_t width, uint32_t height);

}  // namespace zantrel_host
