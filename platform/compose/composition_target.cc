#include "platform/compose/composition_target.h"

#include <string>
#include <utility>

#include "platform/compose/messages.h"

namespace zcompose {

zb::Result<std::shared_ptr<CompositionTarget>> CompositionTarget::Create(
    std::shared_ptr<zplatform::window::Window> window,
    std::shared_ptr<zdisplay::DisplayClock> display, zplatform::Clock* clock) {
  if (!window) return zb::MakeError(zb::ErrorKind::kInvalidInput, std::string(msg::kNoWindow));
  return std::shared_ptr<CompositionTarget>(
      new CompositionTarget(std::move(window), std::move(display), clock));
}

void CompositionTarget::SetSwapchainContent(
    const std::shared_ptr<zpresent::PresentTarget>& content) {
  pending_content_ = content;
}

zb::Status CompositionTarget::Commit() {
  content_ = pending_content_;
  scale_ = pending_scale_;
  ++commits_;
  return zb::Ok();
}

zpresent::SurfacePlacement CompositionTarget::SwapchainPlacement() const {
  const zplatform::window::Size client = ClientSize();
  return {client.width, client.height, scale_.x, scale_.y};
}

zpresent::PresentTargetKind CompositionTarget::swapchain_kind() const {
  const zplatform::window::NativeHandles native = window_->Native();
  const zpresent::WindowSurfaceSource source{{native.x11_display, native.x11_window}, nullptr};
  return zpresent::KindFor(&source);
}

zb::Result<std::shared_ptr<zpresent::PresentTarget>> CompositionTarget::CreateSwapchainTarget(
    WGPUDevice device, const zpresent::PresentTargetDesc& desc) {
  const zplatform::window::NativeHandles native = window_->Native();
  // The surface asks where the layer lies at every frame; a target that outlives the composition
  // sees an empty window and shows nothing.
  std::weak_ptr<const CompositionTarget> self = weak_from_this();
  const zpresent::WindowSurfaceSource source{
      {native.x11_display, native.x11_window}, [self] {
        const auto target = self.lock();
        return target ? target->SwapchainPlacement() : zpresent::SurfacePlacement{};
      }};
  return zpresent::CreatePresentTarget(device, desc, &source, {display_, clock_});
}

}  // namespace zcompose
