// The own swapchain as the script canvas's host: the binding's HalCanvas draws into its back
// buffers and presents through it.
#pragma once

#include <memory>

#include "host/src/presentation/swapchain.h"
#include "kestrine/hal_canvas.h"

namespace zantrel_host {

class OwnSwapchainCanvasHost final : public kestrine::hal_canvas::HalCanvasHost {
 public:
  explicit OwnSwapchainCanvasHost(std::shared_ptr<presentation::OwnSwapchain> swapchain)
      : swapchain_(std::move(swapchain)) {}

  zb::Status Configure(WGPUInstance instance, WGPUDevice device,
                       const kestrine::hal_canvas::SwapchainConfig& config) override;
  zb::Result<kestrine::hal_canvas::HostTexture> CurrentTexture() override;
  zb::Status Present() override;

 private:
  std::shared_ptr<presentation::OwnSwapchain> swapchain_;
};

// The HalCanvas over `swapchain`, for the script runtime of a run on the own swapchain.
std::shared_ptr<kestrine::hal_canvas::HalCanvas> MakeOwnSwapchainCanvas(
    std::shared_ptr<presentation::OwnSwapchain> swapchain);

}  // namespace zantrel_host
