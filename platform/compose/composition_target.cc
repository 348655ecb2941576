/*
 * Keeps a window's two layers and decides who draws them. Setters only change pending values;
 * Commit moves them to the live ones, which the swapchain's target reads through a callback as it
 * draws. ShowWebView covers the time between frames: it has the swapchain's last frame shown again
 * or, with no swapchain target on the window, draws through a LayerAloneTarget. State shared with
 * presenting threads lies under layer_mutex_; which target has the window's surface is settled
 * under alone_mutex_, taken first where both are held.
 */
#include "platform/compose/composition_target.h"

#include <string>
#include <utility>

#include "platform/compose/layer_alone_target.h"
#include "platform/compose/messages.h"

namespace zcompose {
namespace {

// Without a display's rate the period of a common 60 Hz monitor.
constexpr double kDefaultRefreshHz = 60.0;

}  // namespace

zb::Result<std::shared_ptr<CompositionTarget>> CompositionTarget::Create(
    std::shared_ptr<zplatform::window::Window> window,
    std::shared_ptr<zdisplay::DisplayClock> display, zplatform::Clock* clock) {
  if (!window) return zb::MakeError(zb::ErrorKind::kInvalidInput, std::string(msg::kNoWindow));
  return std::shared_ptr<CompositionTarget>(
      new CompositionTarget(std::move(window), std::move(display), clock));
}

CompositionTarget::CompositionTarget(std::shared_ptr<zplatform::window::Window> window,
                                     std::shared_ptr<zdisplay::DisplayClock> display,
                                     zplatform::Clock* clock)
    : window_(std::move(window)), display_(std::move(display)), clock_(clock) {
  const zplatform::window::Size client = ClientSize();
  placement_ = {client.width, client.height, scale_.x, scale_.y, nullptr};
}

CompositionTarget::~CompositionTarget() = default;

void CompositionTarget::SetSwapchainContent(
    const std::shared_ptr<zpresent::PresentTarget>& content) {
  pending_content_ = content;
}

void CompositionTarget::SetWebViewContent(std::shared_ptr<const zpresent::LayerImage> image) {
  std::lock_guard lock(layer_mutex_);
  pending_layer_ = std::move(image);
}

zb::Status CompositionTarget::Commit() {
  content_ = pending_content_;
  scale_ = pending_scale_;
  const zplatform::window::Size client = ClientSize();
  {
    std::lock_guard lock(layer_mutex_);
    placement_ = {client.width, client.height, scale_.x, scale_.y, nullptr};
    // Pictures are compared by pointer. A Commit that changes only the scale keeps layer_shown_,
    // so ShowWebView does not draw the same picture again for it.
    if (pending_layer_ != layer_) {
      layer_ = pending_layer_;
      layer_shown_ = false;
    }
  }
  ++commits_;
  return zb::Ok();
}

std::shared_ptr<const zpresent::LayerImage> CompositionTarget::webview_content() const {
  std::lock_guard lock(layer_mutex_);
  return layer_;
}

zpresent::SurfacePlacement CompositionTarget::SwapchainPlacement() const {
  std::lock_guard lock(layer_mutex_);
  return placement_;
}

zpresent::SurfacePlacement CompositionTarget::PlacementForShow(bool swapchain_layer) {
  std::lock_guard lock(layer_mutex_);
  zpresent::SurfacePlacement placement = placement_;
  placement.layer = layer_;
  layer_shown_ = true;
  // A frame of the swapchain's target restarts the display period that ShowWebView waits for.
  // Draws by the layer-alone target pass false and leave it as it was.
  if (swapchain_layer) last_show_at_ = Now();
  return placement;
}

int64_t CompositionTarget::Now() const {
  return (clock_ != nullptr ? *clock_ : zplatform::SystemClock()).Now();
}

int64_t CompositionTarget::DisplayPeriod() const {
  const std::optional<double> hz = display_ ? display_->RefreshHz() : std::nullopt;
  // A missing rate and one of zero or less both fall back, which also keeps the division below
  // away from zero. At 60 Hz the period is 16,666,666 ticks, the fraction cut off.
  const double rate = hz && *hz > 0 ? *hz : kDefaultRefreshHz;
  return static_cast<int64_t>(static_cast<double>(zplatform::kClockFrequency) / rate);
}

zpresent::X11Window CompositionTarget::NativeWindow() const {
  const zplatform::window::NativeHandles native = window_->Native();
  return {native.x11_display, native.x11_window};
}

zpresent::PresentTargetKind CompositionTarget::swapchain_kind() const {
  const zpresent::WindowSurfaceSource source{NativeWindow(), nullptr};
  return zpresent::KindFor(&source);
}

zb::Result<std::shared_ptr<zpresent::PresentTarget>> CompositionTarget::CreateSwapchainTarget(
    WGPUDevice device, const zpresent::PresentTargetDesc& desc) {
  // One swapchain per window: the layer-alone target lets the surface go first.
  std::lock_guard lock(alone_mutex_);
  alone_.reset();
  // Taking the window for a swapchain also forgets an earlier refusal, so the layer-alone target
  // gets another try once this one is released.
  alone_failed_ = false;
  // The surface asks where the layer lies at every frame; a target that outlives the composition
  // sees an empty window and shows nothing.
  std::weak_ptr<CompositionTarget> self = weak_from_this();
  const zpresent::WindowSurfaceSource source{NativeWindow(), [self] {
                                               const auto target = self.lock();
                                               return target ? target->PlacementForShow(true)
                                                             : zpresent::SurfacePlacement{};
                                             }};
  auto made = zpresent::CreatePresentTarget(device, desc, &source, {display_, clock_});
  if (made.ok()) window_target_ = *made;
  return made;
}

bool CompositionTarget::shows_layer_alone() const {
  std::lock_guard lock(alone_mutex_);
  return alone_ != nullptr;
}

std::optional<int64_t> CompositionTarget::WebViewDueAt() const {
  if (swapchain_kind() != zpresent::PresentTargetKind::kWindow) return std::nullopt;
  std::lock_guard alone_lock(alone_mutex_);
  if (window_target_.expired() || !swapchain_content()) return std::nullopt;
  std::lock_guard lock(layer_mutex_);
  if (!layer_ || layer_shown_) return std::nullopt;
  // With a last frame at tick 1,000,000,000 and the 60 Hz default this gives 1,016,666,666. Before
  // the first frame last_show_at_ is 0, so the result is a single period.
  return last_show_at_ + DisplayPeriod();
}

zb::Status CompositionTarget::ShowWebView() {
  if (swapchain_kind() != zpresent::PresentTargetKind::kWindow) return zb::Ok();
  {
    // A window resized with no Commit since still gets web view pictures of its new size.
    const zplatform::window::Size client = ClientSize();
    std::lock_guard lock(layer_mutex_);
    placement_.client_width = client.width;
    placement_.client_height = client.height;
  }
  std::lock_guard alone_lock(alone_mutex_);
  bool shown = false;
  int64_t last_show_at = 0;
  {
    // Copied out so that layer_mutex_ is free again before ShowAgain or Show: drawing asks
    // PlacementForShow, which takes that mutex itself.
    std::lock_guard lock(layer_mutex_);
    if (!layer_) return zb::Ok();
    shown = layer_shown_;
    last_show_at = last_show_at_;
  }
  if (!window_target_.expired()) {
    if (shown) return zb::Ok();
    // A swapchain presenting at its pace brings the picture with its next frame.
    if (Now() - last_show_at < DisplayPeriod()) return zb::Ok();
    // The target on the window may not be the committed content yet. Then `content` is null and
    // there is no last frame to show again.
    const std::shared_ptr<zpresent::PresentTarget> content = swapchain_content();
    return content ? content->ShowAgain() : zb::Ok();
  }
  if (alone_ == nullptr) {
    // A refusal is reported once, by the call that met it; later calls return Ok without trying
    // until CreateSwapchainTarget clears the flag.
    if (alone_failed_) return zb::Ok();
    std::weak_ptr<CompositionTarget> self = weak_from_this();
    auto made = LayerAloneTarget::Create(NativeWindow(), [self] {
      const auto target = self.lock();
      return target ? target->PlacementForShow(false) : zpresent::SurfacePlacement{};
    });
    if (!made.ok()) {
      alone_failed_ = true;
      return std::move(made).error();
    }
    // A newly made target draws even a picture marked as shown, because an earlier target showed
    // it. `shown` stops the draw only for an alone_ that existed before this call.
    alone_ = std::move(made).value();
  } else if (shown) {
    return zb::Ok();
  }
  return alone_->Show();
}

}  // namespace zcompose
