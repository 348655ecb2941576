/*
 * Builds a private GPU stack for one window and uses it to present a single opaque black texel.
 * Create works in dependency order: instance, adapter, device, then the texture and its contents,
 * and last the output that binds the device to the window. Show can only run on a target Create
 * has returned, because it uses both the texture and the output. The texture is filled once and
 * handed to the output again at each Show.
 */
#include "platform/compose/layer_alone_target.h"

#include <array>
#include <utility>

#include "platform/gpu/adapter.h"
#include "platform/gpu/instance.h"
#include "platform/gpu/string_view.h"

namespace zcompose {

zb::Result<std::unique_ptr<LayerAloneTarget>> LayerAloneTarget::Create(
    zpresent::X11Window window, zpresent::PlacementSource placement) {
  // The constructor is private, so std::make_unique could not call it. Holding the half-built
  // target here also frees what was already made when a later step returns early.
  std::unique_ptr<LayerAloneTarget> target(new LayerAloneTarget());
  TRY_ASSIGN(target->instance_, zplatform::gpu::CreateInstance());
  TRY_ASSIGN(target->adapter_, zplatform::gpu::RequestAdapter(target->instance_.get(),
                                                             zplatform::gpu::Backend::kVulkan));
  zplatform::gpu::DeviceOptions options;
  options.label = "web view layer alone";
  TRY_ASSIGN(target->device_,
             zplatform::gpu::CreateDevice(target->instance_.get(), target->adapter_.get(),
                                          std::move(options)));
  // A borrowed handle: `device_` keeps the ownership.
  WGPUDevice device = target->device_.get();

  WGPUTextureDescriptor descriptor{};
  descriptor.label = zplatform::gpu::ToWgpuStringView("black under the web view layer");
  // CopyDst is what permits the queue write below.
  descriptor.usage = WGPUTextureUsage_CopyDst | WGPUTextureUsage_CopySrc |
                     WGPUTextureUsage_TextureBinding;
  descriptor.dimension = WGPUTextureDimension_2D;
  descriptor.size = {1, 1, 1};
  descriptor.format = WGPUTextureFormat_BGRA8Unorm;
  descriptor.mipLevelCount = 1;
  descriptor.sampleCount = 1;
  target->black_.reset(wgpuDeviceCreateTexture(device, &descriptor));
  // One BGRA texel: the last byte is alpha, so 255 makes it opaque. Its four bytes are the whole
  // row that `bytesPerRow` declares.
  const std::array<uint8_t, 4> black{0, 0, 0, 255};
  WGPUTexelCopyTextureInfo destination{};
  destination.texture = target->black_.get();
  destination.aspect = WGPUTextureAspect_All;
  WGPUTexelCopyBufferLayout layout{};
  layout.bytesPerRow = 4;
  layout.rowsPerImage = 1;
  const WGPUExtent3D extent{1, 1, 1};
  zplatform::gpu::QueueHandle queue(wgpuDeviceGetQueue(device));
  // The queue takes its own copy of the bytes during this call, so the local array may go out of
  // scope afterwards.
  wgpuQueueWriteTexture(queue.get(), &destination, black.data(), black.size(), &layout, &extent);

  // Unscaled, whatever the composition's swapchain scale: the 1x1 frame is drawn at its size and
  // the rest of the window cleared to opaque black.
  auto unscaled = [source = std::move(placement)] {
    // An empty placement source is allowed and gives a default placement.
    zpresent::SurfacePlacement placed = source ? source() : zpresent::SurfacePlacement{};
    placed.scale_x = placed.scale_y = 1.0f;
    return placed;
  };
  TRY_ASSIGN(target->output_,
             zpresent::SurfaceOutput::Create(device, window, std::move(unscaled),
                                             WGPUTextureFormat_BGRA8Unorm, false));
  return target;
}

// After the output, the members go in reverse order of declaration: texture, device, adapter,
// instance.
LayerAloneTarget::~LayerAloneTarget() {
  // The surface lets the window go before its device does.
  output_.reset();
}

zb::Status LayerAloneTarget::Show() {
  return output_->Show(
      {black_.get(), 1, 1, WGPUTextureFormat_BGRA8Unorm, WGPUPresentMode_Fifo, 1});
}

}  // namespace zcompose
