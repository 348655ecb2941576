/*
 * Puts finished frames into an X11 window through a WebGPU surface. Create makes the surface and
 * settles, once, its format, alpha mode and usages from what the adapter offers. Show then runs
 * per frame: it reads the window's placement, configures the surface anew when size or mode
 * changed, takes the surface's texture, fills it by a plain copy or by a scaling draw, draws the
 * layer on top, submits and presents. The remembered configuration ties the frames together;
 * clearing configured_ makes the next frame configure again.
 */
#include "platform/present/x11/surface_output.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "platform/gpu/string_view.h"
#include "platform/present/gpu_errors.h"
#include "platform/present/messages.h"
#include "platform/present/texture_format.h"

namespace zpresent {
namespace {

template <typename T>
bool Offers(std::span<const T> offered, T value) {
  return std::find(offered.begin(), offered.end(), value) != offered.end();
}

// The word for a status in the error text of ShowImpl. A value outside the listed cases also ends
// at "unknown".
std::string_view StatusName(WGPUSurfaceGetCurrentTextureStatus status) {
  switch (status) {
    case WGPUSurfaceGetCurrentTextureStatus_SuccessOptimal:
      return "optimal";
    case WGPUSurfaceGetCurrentTextureStatus_SuccessSuboptimal:
      return "suboptimal";
    case WGPUSurfaceGetCurrentTextureStatus_Timeout:
      return "timeout";
    case WGPUSurfaceGetCurrentTextureStatus_Outdated:
      return "outdated";
    case WGPUSurfaceGetCurrentTextureStatus_Lost:
      return "lost";
    case WGPUSurfaceGetCurrentTextureStatus_Error:
      return "error";
    case WGPUSurfaceGetCurrentTextureStatus_Force32:
      break;
  }
  return "unknown";
}

// A suboptimal texture can still be drawn to and presented, so it counts as usable; ShowImpl only
// marks the surface for a new configuration afterwards.
bool Usable(WGPUSurfaceGetCurrentTextureStatus status) {
  return status == WGPUSurfaceGetCurrentTextureStatus_SuccessOptimal ||
         status == WGPUSurfaceGetCurrentTextureStatus_SuccessSuboptimal;
}

}  // namespace

WGPUTextureFormat ChooseSurfaceFormat(WGPUTextureFormat buffer,
                                      std::span<const WGPUTextureFormat> offered) {
  if (offered.empty()) return WGPUTextureFormat_Undefined;
  // Without sRGB encoding first, so that what is drawn over the frame mixes with the values the
  // window shows; the buffer's bytes when a copy can keep them.
  const WGPUTextureFormat linear = LinearVariant(buffer);
  // Covers sRGB buffers too: BGRA8UnormSrgb looks for BGRA8Unorm, which takes its bytes by copy.
  if (Offers(offered, linear)) return linear;
  // Tried in order. RGBA16Float has no partner, so when a surface offers BGRA8Unorm it gets that
  // one. SrgbVariant(buffer) comes before the fixed sRGB formats so that a copy remains possible;
  // for a format without a partner it is the buffer's own format, already known to be missing.
  const WGPUTextureFormat by_preference[] = {
      WGPUTextureFormat_BGRA8Unorm, WGPUTextureFormat_RGBA8Unorm, SrgbVariant(buffer),
      WGPUTextureFormat_BGRA8UnormSrgb, WGPUTextureFormat_RGBA8UnormSrgb};
  for (const WGPUTextureFormat format : by_preference) {
    if (Offers(offered, format)) return format;
  }
  return offered.front();
}

WGPUPresentMode ChoosePresentMode(WGPUPresentMode wanted,
                                  std::span<const WGPUPresentMode> offered) {
  // Fifo is the one mode every surface must offer.
  return Offers(offered, wanted) ? wanted : WGPUPresentMode_Fifo;
}

WGPUCompositeAlphaMode ChooseAlphaMode(bool premultiplied,
                                       std::span<const WGPUCompositeAlphaMode> offered) {
  // Inherit leaves the meaning of alpha to the window system. The last entry matters only for
  // premultiplied content, where Opaque has not been tried yet.
  const WGPUCompositeAlphaMode preference[] = {
      premultiplied ? WGPUCompositeAlphaMode_Premultiplied : WGPUCompositeAlphaMode_Opaque,
      WGPUCompositeAlphaMode_Inherit, WGPUCompositeAlphaMode_Opaque};
  for (const WGPUCompositeAlphaMode mode : preference) {
    if (Offers(offered, mode)) return mode;
  }
  return offered.empty() ? WGPUCompositeAlphaMode_Auto : offered.front();
}

zb::Result<std::unique_ptr<SurfaceOutput>> SurfaceOutput::Create(WGPUDevice device,
                                                                 X11Window window,
                                                                 PlacementSource placement,
                                                                 WGPUTextureFormat buffer_format,
                                                                 bool premultiplied) {
  std::unique_ptr<SurfaceOutput> output(new SurfaceOutput());
  // The handle releases one reference when it is destroyed, so one is added here and the caller
  // keeps its own.
  wgpuDeviceAddRef(device);
  output->device_.reset(device);
  output->instance_ = InstanceOf(device);
  output->queue_.reset(wgpuDeviceGetQueue(device));
  output->placement_ = std::move(placement);
  output->premultiplied_ = premultiplied;

  WGPUSurfaceSourceXlibWindow source{};
  source.chain.sType = WGPUSType_SurfaceSourceXlibWindow;
  source.display = window.display;
  source.window = window.window;
  WGPUSurfaceDescriptor descriptor{};
  descriptor.nextInChain = &source.chain;
  descriptor.label = zplatform::gpu::ToWgpuStringView("own swapchain window surface");
  output->surface_.reset(wgpuInstanceCreateSurface(output->instance_.get(), &descriptor));
  if (!output->surface_) {
    return zb::MakeError(zb::ErrorKind::kUnavailable, std::string(msg::kNoSurface));
  }

  // Asked of the device itself, so the capabilities describe the adapter that will really draw.
  zplatform::gpu::AdapterHandle adapter(wgpuDeviceGetAdapter(device));
  WGPUSurfaceCapabilities capabilities{};
  if (wgpuSurfaceGetCapabilities(output->surface_.get(), adapter.get(), &capabilities) !=
      WGPUStatus_Success) {
    return zb::MakeError(zb::ErrorKind::kUnavailable, std::string(msg::kNoSurfaceCapabilities));
  }
  output->surface_format_ = ChooseSurfaceFormat(
      buffer_format, std::span(capabilities.formats, capabilities.formatCount));
  output->alpha_mode_ = ChooseAlphaMode(
      premultiplied, std::span(capabilities.alphaModes, capabilities.alphaModeCount));
  // Copied because the list belongs to the library and is freed below, while Configure and
  // TearingSupported read it later.
  output->present_modes_.assign(capabilities.presentModes,
                                capabilities.presentModes + capabilities.presentModeCount);
  // Keeps only the two usages ShowImpl works with, and only where offered, since configuring with
  // an unsupported usage fails. ShowImpl tests these bits before it copies or draws the layer.
  output->surface_usage_ =
      capabilities.usages & (WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopyDst);
  wgpuSurfaceCapabilitiesFreeMembers(capabilities);
  // Checked after the capabilities are freed, so that this error path releases them as well.
  if (output->surface_format_ == WGPUTextureFormat_Undefined) {
    return zb::MakeError(zb::ErrorKind::kUnavailable, std::string(msg::kNoSurfaceFormat));
  }
  return output;
}

SurfaceOutput::~SurfaceOutput() {
  if (configured_) wgpuSurfaceUnconfigure(surface_.get());
}

bool SurfaceOutput::TearingSupported() const {
  return Offers(std::span<const WGPUPresentMode>(present_modes_), WGPUPresentMode_Immediate);
}

zb::Status SurfaceOutput::Configure(uint32_t width, uint32_t height, WGPUPresentMode mode) {
  WGPUSurfaceConfiguration configuration{};
  configuration.device = device_.get();
  configuration.format = surface_format_;
  configuration.usage = surface_usage_;
  configuration.width = width;
  configuration.height = height;
  configuration.alphaMode = alpha_mode_;
  configuration.presentMode = ChoosePresentMode(mode, present_modes_);
  // Configuring returns nothing; a rejected size or mode arrives as a device error, which this
  // scope catches.
  ErrorCapture capture(instance_.get(), device_.get());
  wgpuSurfaceConfigure(surface_.get(), &configuration);
  zb::Status status = capture.Pop();
  if (!status.ok()) {
    configured_ = false;
    return zb::MakeError(status.error().kind, msg::SurfaceConfigureFailed(status.error().message));
  }
  configured_ = true;
  configured_width_ = width;
  configured_height_ = height;
  // Holds the mode asked for, not the one chosen. If Immediate is wanted and Fifo is used, storing
  // Fifo would differ from frame.mode each time and configure the surface again on every frame.
  configured_mode_ = mode;
  return zb::Ok();
}

zb::Status SurfaceOutput::Show(const ShownFrame& frame) {
  // Read once per frame, so that size, scale and layer used below belong together.
  const SurfacePlacement placement = placement_ ? placement_() : SurfacePlacement{};
  // A minimised window has no pixels to show the frame in.
  if (placement.client_width == 0 || placement.client_height == 0) return zb::Ok();
  zb::Status status = ShowImpl(frame, placement);
  if (!status.ok()) {
    return zb::MakeError(status.error().kind, msg::ShowFailed(status.error().message));
  }
  return zb::Ok();
}

zb::Status SurfaceOutput::ShowImpl(const ShownFrame& frame, const SurfacePlacement& placement) {
  if (!configured_ || configured_width_ != placement.client_width ||
      configured_height_ != placement.client_height || configured_mode_ != frame.mode) {
    TRY(Configure(placement.client_width, placement.client_height, frame.mode));
  }
  WGPUSurfaceTexture surface_texture{};
  wgpuSurfaceGetCurrentTexture(surface_.get(), &surface_texture);
  // The second attempt is the last one: a texture that is still unusable ends in an error rather
  // than a loop. The handle takes over whatever texture came with the failed status, so it is
  // released.
  if (!Usable(surface_texture.status)) {
    // The window changed under the surface; one new configuration is the remedy.
    zplatform::gpu::TextureHandle stale(surface_texture.texture);
    TRY(Configure(placement.client_width, placement.client_height, frame.mode));
    surface_texture = {};
    wgpuSurfaceGetCurrentTexture(surface_.get(), &surface_texture);
  }
  zplatform::gpu::TextureHandle target(surface_texture.texture);
  if (!Usable(surface_texture.status) || !target) {
    return zb::MakeError(zb::ErrorKind::kUnavailable,
                         msg::SurfaceTextureStatus(StatusName(surface_texture.status)));
  }
  if (surface_texture.status == WGPUSurfaceGetCurrentTextureStatus_SuccessSuboptimal) {
    // This frame is still shown with the texture it got.
    configured_ = false;  // configure anew before the next frame
  }

  // Exact comparison is meant: only a scale of exactly 1 maps pixels one to one, and anything else
  // has to go through the blit.
  const bool unscaled = placement.scale_x == 1.0f && placement.scale_y == 1.0f;
  // A texture copy neither scales nor converts, so size and bytes must match. An 800 x 600
  // BGRA8UnormSrgb frame in an 800 x 600 window with a BGRA8Unorm surface is copied; once the
  // window is 900 wide, the same frame is blitted.
  const bool copy = unscaled && frame.width == placement.client_width &&
                    frame.height == placement.client_height &&
                    CopyCompatible(frame.format, surface_format_) &&
                    (surface_usage_ & WGPUTextureUsage_CopyDst) != 0;

  // Opened after Configure, which has its own scope, and popped after presenting.
  // LayerBlend::Create opens another one inside it; scopes nest, so that one takes its own errors
  // first.
  ErrorCapture capture(instance_.get(), device_.get());
  // Made by the first frame that cannot be copied and then kept. The surface format is fixed in
  // Create, so it stays right across new configurations.
  if (!copy && !blit_) {
    auto blit = WindowBlit::Create(instance_.get(), device_.get(), surface_format_);
    if (!blit.ok()) return std::move(blit).error();
    blit_ = std::move(blit).value();
  }
  zplatform::gpu::CommandEncoderHandle encoder(
      wgpuDeviceCreateCommandEncoder(device_.get(), nullptr));
  if (copy) {
    WGPUTexelCopyTextureInfo source{};
    source.texture = frame.buffer;
    source.aspect = WGPUTextureAspect_All;
    WGPUTexelCopyTextureInfo destination{};
    destination.texture = target.get();
    destination.aspect = WGPUTextureAspect_All;
    const WGPUExtent3D extent{frame.width, frame.height, 1};
    wgpuCommandEncoderCopyTextureToTexture(encoder.get(), &source, &destination, &extent);
  } else {
    zplatform::gpu::TextureViewHandle view(wgpuTextureCreateView(target.get(), nullptr));
    // The frame's size on the window in pixels: a width of 800 at scale 1.5 is drawn 1200 wide.
    const float drawn_width = unscaled ? static_cast<float>(frame.width)
                                       : static_cast<float>(frame.width) * placement.scale_x;
    const float drawn_height = unscaled ? static_cast<float>(frame.height)
                                        : static_cast<float>(frame.height) * placement.scale_y;
    // Linear light needs sRGB encoding before a window shows it. An sRGB surface encodes on write,
    // so doing it in the shader too would encode twice; RGBA16Float onto BGRA8Unorm is a case
    // where the shader must do it.
    const bool encode = HoldsLinearLight(frame.format) && !IsSrgb(surface_format_);
    blit_->Record(encoder.get(), view.get(), frame.buffer, frame.buffers_generation, drawn_width,
                  drawn_height, premultiplied_, encode);
  }
  // Recorded after the frame because the layer's pass loads what the target holds and blends over
  // it. On a surface that cannot be a render target the layer is left out and the frame is shown
  // alone.
  if (placement.layer && !placement.layer->empty() &&
      (surface_usage_ & WGPUTextureUsage_RenderAttachment) != 0) {
    if (!layer_) {
      auto blend = LayerBlend::Create(instance_.get(), device_.get(), surface_format_);
      if (!blend.ok()) return std::move(blend).error();
      layer_ = std::move(blend).value();
    }
    zplatform::gpu::TextureViewHandle view(wgpuTextureCreateView(target.get(), nullptr));
    layer_->Record(encoder.get(), view.get(), placement.client_width, placement.client_height,
                   *placement.layer);
  }
  zplatform::gpu::CommandBufferHandle commands(wgpuCommandEncoderFinish(encoder.get(), nullptr));
  const WGPUCommandBuffer submitted[] = {commands.get()};
  // The submit must come before the present, which hands the texture to the window. Data the layer
  // wrote through the device's queue during Record is ordered ahead of these commands, so the pass
  // reads the new picture.
  wgpuQueueSubmit(queue_.get(), 1, submitted);
  wgpuSurfacePresent(surface_.get());
  last_path_ = copy ? Path::kCopy : Path::kBlit;
  // Errors from recording, submitting and presenting come out here, after last_path_ is set, so
  // last_path_ tells which way was taken and not that it succeeded.
  return capture.Pop();
}

}  // namespace zpresent
