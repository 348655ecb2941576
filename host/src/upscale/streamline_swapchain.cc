/*
 * Forwards the own swapchain's requests to the shared Streamline record and keeps reference counts
 * balanced on the way. The factory and the swapchain take the same path: each is exported as a
 * counted interface object, Streamline answers for it, and the export's reference is dropped. The
 * record then keeps the factory's answer, while the swapchain's goes back to the caller.
 */
#include "host/src/upscale/streamline_swapchain.h"

#include <utility>

#include "host/src/upscale/reflex.h"
#include "platform/vendor/present/vendor_present.h"

namespace zantrel_host {

StreamlineSwapchainLink::StreamlineSwapchainLink(
    SharedStreamline streamline, std::shared_ptr<zcompose::CompositionTarget> composition)
    : streamline_(std::move(streamline)), composition_(std::move(composition)) {}

zb::Status StreamlineSwapchainLink::SetDevice(WGPUDevice device) {
  return streamline_->SetDevice(device);
}

void StreamlineSwapchainLink::ArmReflex() { zantrel_host::ArmReflex(*streamline_); }

zb::Status StreamlineSwapchainLink::UpgradeFactory() {
  ZvPresentFactory* exported = zvendor::ExportPresentFactory(composition_);
  auto upgraded = streamline_->UpgradeInterface(reinterpret_cast<ZvInterface*>(exported));
  // Released before the result is checked, so a failure leaks nothing. A successful answer carries
  // a reference of its own.
  exported->table->Release(exported);
  if (!upgraded.ok()) return std::move(upgraded).error();
  streamline_->KeepProxyFactory(reinterpret_cast<ZvPresentFactory*>(upgraded.value()));
  return zb::Ok();
}

zb::Result<std::shared_ptr<zpresent::SwapchainTarget>> StreamlineSwapchainLink::UpgradeSwapchain(
    const std::shared_ptr<zpresent::SwapchainTarget>& swapchain) {
  ZvPresentTarget* exported = zvendor::ExportPresentTarget(swapchain);
  auto upgraded = streamline_->UpgradeInterface(reinterpret_cast<ZvInterface*>(exported));
  exported->table->Release(exported);
  if (!upgraded.ok()) return std::move(upgraded).error();
  // Our own object handed back unwrapped comes back as `swapchain` itself.
  return zvendor::AdoptPresentTarget(reinterpret_cast<ZvPresentTarget*>(upgraded.value()));
}

// Gives false while the record has no frame token, since a marker belongs to a frame.
bool StreamlineSwapchainLink::SetMarker(presentation::PclMarker marker) {
  return PclMarker(*streamline_, static_cast<uint32_t>(marker));
}

}  // namespace zantrel_host
