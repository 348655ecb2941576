// The own swapchain's link to Streamline: binding the rendering device, Reflex at creation, the
// proxies Streamline puts in front of the swapchain and of the window's factory, and the
// present's latency markers.
#pragma once

#include <memory>

#include "host/src/presentation/swapchain_vendor.h"
#include "host/src/upscale/streamline.h"

namespace zcompose {
class CompositionTarget;
}

namespace zantrel_host {

class StreamlineSwapchainLink final : public presentation::SwapchainStreamline {
 public:
  // `composition`: the window the swapchain shows in; its factory is the one upgraded.
  StreamlineSwapchainLink(SharedStreamline streamline,
                          std::shared_ptr<zcompose::CompositionTarget> composition);

  zb::Status SetDevice(WGPUDevice device) override;
  void ArmReflex() override;
  zb::Status UpgradeFactory() override;
  zb::Result<std::shared_ptr<zpresent::SwapchainTarget>> UpgradeSwapchain(
      const std::shared_ptr<zpresent::SwapchainTarget>& swapchain) override;
  bool SetMarker(presentation::PclMarker marker) override;

 private:
  SharedStreamline streamline_;
  std::shared_ptr<zcompose::CompositionTarget> composition_;
};

}  // namespace zantrel_host
