/*
 * Keeps a canvas frame's texture and views usable by script records without letting a handle reach
 * the implementation after the present has released it. TextureForUse and ViewForUse ask the
 * frame's link whether it was presented and pass the record's own handle through until then.
 * Afterwards the link answers with error objects, which it builds as a pair on the first request
 * and keeps until its destructor passes them to the worker.
 */
#include "kestrine/canvas_texture.h"

#include <utility>

#include "kestrine/canvas_messages.h"
#include "kestrine/object.h"
#include "kestrine/worker.h"
#include "platform/gpu/string_view.h"

namespace kestrine {

CanvasTexture::CanvasTexture(std::shared_ptr<DeviceWorker> worker, WGPUDevice device)
    : worker_(std::move(worker)) {
  // The handle adopts a reference and does not add one, so the count goes up first and the caller
  // keeps its own.
  if (device != nullptr) wgpuDeviceAddRef(device);
  device_.reset(device);
}

CanvasTexture::~CanvasTexture() {
  if (stand_in_texture_ || stand_in_view_) {
    DropSurfaceTexture(*worker_, std::move(stand_in_view_), std::move(stand_in_texture_));
  }
}

void CanvasTexture::MakeStandIn() {
  // The texture alone shows that both exist, since one call makes the two.
  if (stand_in_texture_) return;
  const WGPUStringView label =
      zplatform::gpu::ToWgpuStringView(msg::kCanvasTextureUsedAfterPresent);
  WGPUTextureDescriptor descriptor{};
  descriptor.label = label;
  descriptor.size = {1, 1, 1};
  descriptor.mipLevelCount = 1;
  descriptor.sampleCount = 1;
  descriptor.dimension = WGPUTextureDimension_2D;
  descriptor.format = WGPUTextureFormat_RGBA8Unorm;
  // Every usage the binding accepts; no texture may have them all, so even a plain creation would
  // give an invalid texture. The error texture says so without raising an error of its own.
  descriptor.usage = WGPUTextureUsage_CopySrc | WGPUTextureUsage_CopyDst |
                     WGPUTextureUsage_TextureBinding | WGPUTextureUsage_StorageBinding |
                     WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_TransientAttachment;
  stand_in_texture_.reset(wgpuDeviceCreateErrorTexture(device_.get(), &descriptor));
  WGPUTextureViewDescriptor view_descriptor{};
  view_descriptor.label = label;
  stand_in_view_.reset(wgpuTextureCreateErrorView(stand_in_texture_.get(), &view_descriptor));
}

WGPUTexture CanvasTexture::StandInTexture() {
  MakeStandIn();
  return stand_in_texture_.get();
}

WGPUTextureView CanvasTexture::StandInView() {
  MakeStandIn();
  return stand_in_view_.get();
}

std::shared_ptr<CanvasTexture> MakeCanvasTexture(std::shared_ptr<DeviceWorker> worker,
                                                 WGPUDevice device) {
  return MakePooledShared<CanvasTexture>(std::move(worker), device);
}

WGPUTexture TextureForUse(CanvasTexture* canvas, WGPUTexture texture) {
  if (canvas != nullptr && canvas->presented()) return canvas->StandInTexture();
  return texture;
}

WGPUTextureView ViewForUse(CanvasTexture* canvas, WGPUTextureView view) {
  if (canvas != nullptr && canvas->presented()) return canvas->StandInView();
  return view;
}

}  // namespace kestrine
