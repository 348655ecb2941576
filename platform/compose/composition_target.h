// The composition of a game window: a stack of layers, the swapchain layer at the bottom (the own
// swapchain's present target is its content) and the web view layer above it (the browser's
// newest frame; empty until a page is hosted). The swapchain layer carries a scale transform that
// maps the swapchain's size onto the window when the two differ.
//
// The window shows the web view layer with every frame of the swapchain layer. Between them
// ShowWebView brings a new picture to the window: over the swapchain's last frame, or over black
// through a target of the composition's own while no swapchain target holds the window.
//
// Changes to contents and the transform take effect at Commit, as one atomic update. Main thread,
// except that swapchain targets may present (and so read the layers) from another thread.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "base/result.h"
#include "platform/clock/clock.h"
#include "platform/display/display_clock.h"
#include "platform/present/layer_image.h"
#include "platform/present/create_present_target.h"
#include "platform/present/present_target.h"
#include "platform/window/window.h"

namespace zcompose {

class LayerAloneTarget;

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
  // The web view layer's newest picture (null: the layer is empty).
  void SetWebViewContent(std::shared_ptr<const zpresent::LayerImage> image);
  [[nodiscard]] zb::Status Commit();

  // --- what the window shows
  // The layer shows its content while someone else keeps it: the owner's release of a present
  // target takes it off the window, so that the next one can have the window's surface.
  std::shared_ptr<zpresent::PresentTarget> swapchain_content() const { return content_.lock(); }
  ScaleTransform swapchain_scale() const { return scale_; }
  std::shared_ptr<const zpresent::LayerImage> webview_content() const;
  uint64_t commits() const { return commits_; }
  // Where the swapchain layer lies in the window: the client size and the scale as of the last
  // Commit (or creation; ShowWebView renews the client size), so that a target presenting on
  // another thread reads a consistent pair.
  zpresent::SurfacePlacement SwapchainPlacement() const;

  // Swapchain and client sizes last applied to the scale transform (the own swapchain's resize
  // keeps them): swapchain width, height, client width, height; zero at creation.
  std::array<uint32_t, 4> last_sizes{};

  // --- present targets for the swapchain layer
  // On the window when it has a native X11 window, headless otherwise.
  zpresent::PresentTargetKind swapchain_kind() const;
  // The window's surface passes to the new target (the layer-alone target lets it go first)
  // and comes back once the target is released.
  [[nodiscard]] zb::Result<std::shared_ptr<zpresent::PresentTarget>> CreateSwapchainTarget(
      WGPUDevice device, const zpresent::PresentTargetDesc& desc);

  // --- the web view layer between the swapchain's presents
  // Shows a web view picture the window does not show yet, where no present will soon: the
  // swapchain layer's last frame again when the swapchain has not shown one for a display
  // period (not a present: no count, no statistics), black under it while no swapchain target
  // holds the window. Nothing without a native window or a web view picture.
  [[nodiscard]] zb::Status ShowWebView();
  // When ShowWebView will show the picture it left to the swapchain's next frame, should that
  // frame not come: one display period after the swapchain layer's latest frame (clock ticks).
  // None while no picture waits that way.
  std::optional<int64_t> WebViewDueAt() const;
  // Whether the window shows the layer through the composition's own target now.
  bool shows_layer_alone() const;
  ~CompositionTarget();

 private:
  CompositionTarget(std::shared_ptr<zplatform::window::Window> window,
                    std::shared_ptr<zdisplay::DisplayClock> display, zplatform::Clock* clock);

  zpresent::X11Window NativeWindow() const;
  // What an output draws now; the layer's picture counts as shown from here on.
  zpresent::SurfacePlacement PlacementForShow(bool swapchain_layer);
  int64_t Now() const;
  int64_t DisplayPeriod() const;

  std::shared_ptr<zplatform::window::Window> window_;
  std::shared_ptr<zdisplay::DisplayClock> display_;
  zplatform::Clock* clock_;
  std::weak_ptr<zpresent::PresentTarget> pending_content_;
  ScaleTransform pending_scale_;
  std::weak_ptr<zpresent::PresentTarget> content_;
  ScaleTransform scale_;
  uint64_t commits_ = 0;

  // Lock order: alone_mutex_, a target's show lock, layer_mutex_.
  mutable std::mutex layer_mutex_;
  std::shared_ptr<const zpresent::LayerImage> pending_layer_;  // guarded by layer_mutex_
  std::shared_ptr<const zpresent::LayerImage> layer_;          // guarded by layer_mutex_
  // guarded by layer_mutex_: what SwapchainPlacement answers, published at Commit
  zpresent::SurfacePlacement placement_;
  bool layer_shown_ = false;   // guarded by layer_mutex_: layer_ reached the window
  int64_t last_show_at_ = 0;   // guarded by layer_mutex_: the swapchain layer's latest frame
  mutable std::mutex alone_mutex_;
  std::unique_ptr<LayerAloneTarget> alone_;  // guarded by alone_mutex_
  // The window's one swapchain target, so that the layer-alone target waits for its release.
  std::weak_ptr<zpresent::PresentTarget> window_target_;  // guarded by alone_mutex_
  bool alone_failed_ = false;  // guarded by alone_mutex_: tried once, refused
};

}  // namespace zcompose
