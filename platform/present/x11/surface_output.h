// The output on a window: a WebGPU surface on the window's X11 handles. Each frame is handed to
// the surface's current texture by a copy when the formats hold the same bytes and the sizes
// match with no scaling, and by a render-pass blit otherwise (another format, a swapchain smaller
// or larger than the window, a scaled layer). The part of the window the frame does not cover is
// cleared. The web view layer, when the placement carries one, is blended over the result in a
// second pass.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/gpu/handle.h"
#include "platform/present/layer_image.h"
#include "platform/present/present_target.h"
#include "platform/present/x11/layer_blend.h"
#include "platform/present/x11/window_blit.h"

namespace zpresent {

struct X11Window {
  void* display = nullptr;  // Display*
  uint64_t window = 0;      // Window (XID)
};

// Where the swapchain's layer lies in the window, read at every frame.
struct SurfacePlacement {
  uint32_t client_width = 0;
  uint32_t client_height = 0;
  float scale_x = 1.0f;
  float scale_y = 1.0f;
  // The web view layer above the swapchain's frame; none or empty draws nothing over it.
  std::shared_ptr<const LayerImage> layer;
};
using PlacementSource = std::function<SurfacePlacement()>;

// The surface format for back buffers of `buffer`: one without sRGB encoding where offered (the
// window shows the stored values either way, and the web view layer blends on them), the
// buffer's own bytes first (a copy keeps them); else an sRGB one, else whatever the surface
// offers first. Undefined when it offers nothing. An sRGB frame reaches a surface of its bytes
// by a copy; other frames holding linear light go through the blit, which encodes them.
WGPUTextureFormat ChooseSurfaceFormat(WGPUTextureFormat buffer,
                                      std::span<const WGPUTextureFormat> offered);
WGPUPresentMode ChoosePresentMode(WGPUPresentMode wanted, std::span<const WGPUPresentMode> offered);
WGPUCompositeAlphaMode ChooseAlphaMode(bool premultiplied,
                                       std::span<const WGPUCompositeAlphaMode> offered);

class SurfaceOutput final : public PresentOutput {
 public:
  static constexpr std::string_view kKind = "window";
  enum class Path { kNone, kCopy, kBlit };

  [[nodiscard]] static zb::Result<std::unique_ptr<SurfaceOutput>> Create(
      WGPUDevice device, X11Window window, PlacementSource placement,
      WGPUTextureFormat buffer_format, bool premultiplied);
  ~SurfaceOutput() override;

  std::string_view Kind() const override { return kKind; }
  bool TearingSupported() const override;
  WGPUTextureUsage BufferUsage() const override {
    return WGPUTextureUsage_CopySrc | WGPUTextureUsage_TextureBinding;
  }
  zb::Status Show(const ShownFrame& frame) override;

  WGPUTextureFormat surface_format() const { return surface_format_; }
  // How the latest frame reached the surface.
  Path last_path() const { return last_path_; }
  // Layer pictures uploaded to the device so far (each generation once).
  uint64_t layer_uploads() const { return layer_ ? layer_->uploads() : 0; }

 private:
  SurfaceOutput() = default;
  [[nodiscard]] zb::Status Configure(uint32_t width, uint32_t height, WGPUPresentMode mode);
  [[nodiscard]] zb::Status ShowImpl(const ShownFrame& frame, const SurfacePlacement& placement);

  zplatform::gpu::DeviceHandle device_;
  zplatform::gpu::InstanceHandle instance_;
  zplatform::gpu::QueueHandle queue_;
  zplatform::gpu::SurfaceHandle surface_;
  PlacementSource placement_;
  std::vector<WGPUPresentMode> present_modes_;
  WGPUTextureFormat surface_format_ = WGPUTextureFormat_Undefined;
  WGPUCompositeAlphaMode alpha_mode_ = WGPUCompositeAlphaMode_Opaque;
  WGPUTextureUsage surface_usage_ = WGPUTextureUsage_None;
  bool premultiplied_ = false;

  bool configured_ = false;
  uint32_t configured_width_ = 0;
  uint32_t configured_height_ = 0;
  WGPUPresentMode configured_mode_ = WGPUPresentMode_Undefined;
  std::unique_ptr<WindowBlit> blit_;  // made at the first frame that needs it
  std::unique_ptr<LayerBlend> layer_;  // made at the first frame with a layer
  Path last_path_ = Path::kNone;
};

}  // namespace zpresent
