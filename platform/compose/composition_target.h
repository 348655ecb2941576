// The composition of a game window: a stack of layers, the swapchain layer at the bottom (the own
// swapchain's present target is its content) and the web view layer above it (the browser's
// layer; empty until pages are hosted). The swapchain layer carries a scale transform that maps
// the swapchain's size onto the window when the two differ.
//
// Changes to contents and the transform take effect at Commit, as one atomic update. Main thread
// only.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/result.h"
#include "platform/clock/clock.h"
#include "platform/display/display_clock.h"
#include "platform/present/create_present_target.h"
#include "platform/present/present_target.h"
#include "platform/window/window.h"

namespace zcompose {

enum class Layer { kSwapchain, kWebView };

struct ScaleTransform {
  float x = 1.0f;
  float y = 1.0f;
  friend bool operator==(const ScaleTransform&, const ScaleTransform&) = default;
};

class CompositionTarget : public std::enable_shared_from_this<CompositionTarget> {
 public:
  // `display` ticks the vblanks of the window's monitor for every present target made here
  // (null: their owners deliver vblanks, as tests do); `clock` stamps them (null: the process
  // clock) and must outlive the target.
  [[nodiscard]] static zb::Result<std::shared_ptr<CompositionTarget>> Create(
      std::shared_ptr<zplatform::window::Window> window,
      std::shared_ptr<zdisplay::DisplayClock> display, zplatform::Clock* clock = nullptr);

  const std::shared_ptr<zplatform::window::Window>& window() const { return window_; }
  const std::shared_ptr<zdisplay::DisplayClock>& display_clock() const { return display_; }
  // The window's client area in physical pixels.
  zplatform::window::Size ClientSize() const { return window_->ClientSize(); }

  // Layers from bottom to top.
  static std::vector<Layer> Stack() { return {Layer::kSwapchain, Layer::kWebView}; }

  // --- pending changes, applied by Commit
  void SetSwapchainContent(const std::shared_ptr<zpresent::PresentTarget>& content);
  void SetScaleX(float x) { pending_scale_.x = x; }
  void SetScaleY(float y) { pending_scale_.y = y; }
  [[nodiscard]] zb::Status Commit();

  // --- what the window shows
  // The layer shows its content while someone else keeps it: the owner's release of a present
  // target takes it off the window, so that the next one can have the window's surface.
  std::shared_ptr<zpresent::PresentTarget> swapchain_content() const { return content_.lock(); }
  ScaleTransform swapchain_scale() const { return scale_; }
  bool webview_content() const { return false; }
  uint64_t commits() const { return commits_; }
  // Where the swapchain layer lies in the window now.
  zpresent::SurfacePlacement SwapchainPlacement() const;

  // Swapchain and client sizes last applied to the scale transform (the own swapchain's resize
  // keeps them): swapchain width, height, client width, height; zero at creation.
  std::array<uint32_t, 4> last_sizes{};

  // --- present targets for the swapchain layer
  // On the window when it has a native X11 window, headless otherwise.
  zpresent::PresentTargetKind swapchain_kind() const;
  [[nodiscard]] zb::Result<std::shared_ptr<zpresent::PresentTarget>> CreateSwapchainTarget(
      WGPUDevice device, const zpresent::PresentTargetDesc& desc);

 private:
  CompositionTarget(std::shared_ptr<zplatform::window::Window> window,
                    std::shared_ptr<zdisplay::DisplayClock> display, zplatform::Clock* clock)
      : window_(std::move(window)), display_(std::move(display)), clock_(clock) {}

  std::shared_ptr<zplatform::window::Window> window_;
  std::shared_ptr<zdisplay::DisplayClock> display_;
  zplatform::Clock* clock_;
  std::weak_ptr<zpresent::PresentTarget> pending_content_;
  ScaleTransform pending_scale_;
  std::weak_ptr<zpresent::PresentTarget> content_;
  ScaleTransform scale_;
  uint64_t commits_ = 0;
};

}  // namespace zcompose
