/*
 * Forwards the script canvas's configure, current-texture and present calls to the own swapchain,
 * translating between the binding's types and the presentation ones. The adapter holds a shared
 * reference, so the swapchain lives at least as long as it does.
 */
#include "host/src/script/hal_canvas_host.h"

#include <utility>

namespace zantrel_host {

zb::Status OwnSwapchainCanvasHost::Configure(WGPUInstance /*instance*/, WGPUDevice device,
                                             const kestrine::hal_canvas::SwapchainConfig& config) {
  // The two config structs are distinct types, so a setting reaches the swapchain only if it is
  // copied here.
  presentation::SwapchainConfig swapchain_config;
  swapchain_config.view_formats = config.view_formats;
  swapchain_config.format = config.format;
  swapchain_config.usage = config.usage;
  swapchain_config.alpha_mode = config.alpha_mode;
  return swapchain_->Configure(device, swapchain_config);
}

zb::Result<kestrine::hal_canvas::HostTexture> OwnSwapchainCanvasHost::CurrentTexture() {
  auto current = swapchain_->GetCurrentTexture();
  if (!current.ok()) return std::move(current).error();
  return kestrine::hal_canvas::HostTexture{current->texture, current->width, current->height};
}

zb::Status OwnSwapchainCanvasHost::Present() { return swapchain_->Present(); }

std::shared_ptr<kestrine::hal_canvas::HalCanvas> MakeOwnSwapchainCanvas(
    std::shared_ptr<presentation::OwnSwapchain> swapchain) {
  return std::make_shared<kestrine::hal_canvas::HalCanvas>(
      std::make_shared<OwnSwapchainCanvasHost>(std::move(swapchain)));
}

}  // namespace zantrel_host
