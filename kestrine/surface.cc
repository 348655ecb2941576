/*
 * Drives a window surface through configure, acquire, present and resize on the script thread.
 * CanvasConfigure stores the device and settings that the later calls read;
 * CanvasGetCurrentTexture acquires a texture and records it as the current frame; CanvasPresent
 * takes that frame out and posts it to the device's worker, or presents inline. Since posted
 * presents use the surface on another thread, direct calls on it come after a wait: configure,
 * resize and the inline present drain the worker, while acquiring waits for the last posted
 * present. Configure errors go to the device, acquire errors to the caller.
 */
#include "kestrine/surface.h"

#include <cstdlib>
#include <utility>

#include "kestrine/canvas_messages.h"
#include "kestrine/device.h"
#include "kestrine/error_sink_capture.h"
#include "kestrine/object.h"
#include "kestrine/texture.h"
#include "kestrine/worker.h"
#include "kestrine/worker_jobs.h"
#include "runtime/runtime.h"
#include "webgpu/texture_format.h"

namespace kestrine::surface {
namespace {

using zplatform::gpu::TextureHandle;

// GPUTextureUsage.TRANSIENT_ATTACHMENT: a surface texture cannot be transient.
constexpr uint32_t kTransientAttachmentUsage = 0x20;

// Read at every present, so that it can change while the program runs.
bool SyncPresent() { return std::getenv("KESTRINE_SYNC_PRESENT") != nullptr; }

// The implementation's surface configure; its error goes to the device's error delivery, never to
// the caller.
void ConfigureSurface(WGPUSurface surface, const StoredCanvasConfiguration& stored) {
  const SurfaceConfiguration& config = stored.surface;
  WGPUSurfaceConfiguration raw{};
  raw.device = stored.device->raw();
  raw.format = config.format;
  raw.usage = config.usage;
  raw.width = config.width;
  raw.height = config.height;
  raw.viewFormatCount = config.view_formats.size();
  // Points into `stored`, whose vector must stay unchanged until the configure call returns.
  raw.viewFormats = config.view_formats.data();
  raw.alphaMode = config.alpha_mode;
  raw.presentMode = config.present_mode;
  std::optional<ImplError> error;
  {
    // The block ends the capture before ReportInline runs, so it covers the configure call alone.
    ErrorCapture capture;
    wgpuSurfaceConfigure(surface, &raw);
    error = capture.Take();
  }
  ReportInline(*stored.device->worker, InlineOp::kSurfaceConfigure, std::move(error));
}

}  // namespace

// ---- CanvasContextError ------------------------------------------------------------------------

CanvasContextError CanvasContextError::Surface(std::string message) {
  return {Kind::kSurface, std::move(message)};
}

CanvasContextError CanvasContextError::Unconfigured() {
  return {Kind::kUnconfiguredContext, std::string(msg::kContextNotConfigured)};
}

CanvasContextError CanvasContextError::InvalidStatus() {
  return {Kind::kInvalidStatus, std::string(msg::kInvalidSurfaceStatus)};
}

zrt::OpError CanvasContextError::ToOpError() const {
  switch (kind) {
    case Kind::kSurface:
    case Kind::kInvalidStatus:
      return zrt::OpError::Generic(message);
    case Kind::kUnconfiguredContext:
      return zrt::OpError::Dom(msg::kInvalidStateError, message);
  }
  return zrt::OpError::Generic(message);
}

// ---- The configuration -------------------------------------------------------------------------

WGPUPresentMode PresentModeToCore(std::optional<GPUPresentMode> mode) {
  if (!mode) return WGPUPresentMode_Fifo;
  switch (*mode) {
    case GPUPresentMode::kAutoVsync:
    case GPUPresentMode::kFifo:
      return WGPUPresentMode_Fifo;
    case GPUPresentMode::kAutoNoVsync:
    case GPUPresentMode::kImmediate:
      return WGPUPresentMode_Immediate;
    case GPUPresentMode::kFifoRelaxed:
      return WGPUPresentMode_FifoRelaxed;
    case GPUPresentMode::kMailbox:
      return WGPUPresentMode_Mailbox;
  }
  // A value outside the enumeration falls back to fifo, as an absent mode does.
  return WGPUPresentMode_Fifo;
}

WGPUCompositeAlphaMode AlphaModeToCore(GPUCanvasAlphaMode mode) {
  switch (mode) {
    case GPUCanvasAlphaMode::kOpaque:
      return WGPUCompositeAlphaMode_Opaque;
    case GPUCanvasAlphaMode::kPremultiplied:
      return WGPUCompositeAlphaMode_Premultiplied;
  }
  return WGPUCompositeAlphaMode_Opaque;
}

SurfaceConfiguration BuildSurfaceConfiguration(const GPUCanvasConfiguration& config, uint32_t width,
                                               uint32_t height) {
  SurfaceConfiguration surface;
  surface.usage = config.usage;
  surface.format = zwebgpu::TextureFormatToCore(config.format);
  surface.width = width;
  surface.height = height;
  surface.present_mode = PresentModeToCore(config.presentMode);
  surface.alpha_mode = AlphaModeToCore(config.alphaMode);
  surface.view_formats = zwebgpu::CollectViewFormats(config.viewFormats);
  return surface;
}

// ---- GPUCanvasContext --------------------------------------------------------------------------

GPUCanvasContext::GPUCanvasContext(zplatform::gpu::SurfaceHandle surface_in, v8::Isolate* isolate,
                                   v8::Local<v8::Object> canvas_in, uint32_t width_in,
                                   uint32_t height_in)
    : surface(std::move(surface_in)),
      canvas(isolate, canvas_in),
      width(width_in),
      height(height_in) {}

GPUCanvasContext::~GPUCanvasContext() = default;

std::optional<zrt::OpError> CanvasConfigure(zrt::Runtime& runtime, GPUCanvasContext& context,
                                            GPUCanvasConfiguration config) {
  // Tested before anything is drained or stored, so a refused call leaves the previous
  // configuration in force.
  if ((config.usage & kTransientAttachmentUsage) != 0) {
    return zrt::OpError::Type(std::string(msg::kTransientAttachmentUsage));
  }
  StoredCanvasConfiguration stored;
  stored.device_object.Reset(runtime.isolate(), config.device->wrapper(runtime.isolate()));
  stored.device = &RecordOf<device::GPUDevice>(config.device);
  stored.surface = BuildSurfaceConfiguration(config, context.width, context.height);
  stored.usage = config.usage;
  stored.format = config.format;

  DeviceWorker& worker = *stored.device->worker;
  // A switch to another device: what the old one still has queued for this surface (a posted
  // present above all) runs before the surface moves over.
  if (context.configuration && context.configuration->device->worker.get() != &worker) {
    context.configuration->device->worker->Drain();
  }
  // Needed even without a device switch: ConfigureSurface runs on this thread, and a present
  // posted earlier for this same surface must have run by then.
  worker.Drain();
  ConfigureSurface(context.surface.get(), stored);
  // Stored even when the implementation reported an error, as that went to the device. The
  // assignment also drops the old configuration, whose device had to stay alive for the drain
  // above.
  context.configuration = std::move(stored);
  return std::nullopt;
}

// Lets go of the device's binding object too. Until the next configure, getCurrentTexture and
// present answer Unconfigured, and a resize only records the size.
void CanvasUnconfigure(GPUCanvasContext& context) { context.configuration.reset(); }

void WaitForLastPresent(GPUCanvasContext& context) {
  if (!context.last_present_worker) return;
  context.last_present_worker->WaitFor(context.last_present_sequence);
  context.last_present_worker->FlushErrors();
}

std::optional<CanvasContextError> CanvasGetCurrentTexture(zrt::Runtime& runtime,
                                                          GPUCanvasContext& context,
                                                          v8::Local<v8::Object>* texture) {
  if (!context.configuration) return CanvasContextError::Unconfigured();
  v8::Isolate* isolate = runtime.isolate();
  if (!context.current_texture_object.IsEmpty()) {
    *texture = context.current_texture_object.Get(isolate);
    return std::nullopt;
  }
  // The previous present may still be queued, and it has to run before the surface is asked for
  // another texture. Its errors are delivered here as well, ahead of any from the acquire.
  WaitForLastPresent(context);
  const StoredCanvasConfiguration& stored = *context.configuration;

  WGPUSurfaceTexture acquired{};
  std::optional<ImplError> error;
  {
    ErrorCapture capture;
    wgpuSurfaceGetCurrentTexture(context.surface.get(), &acquired);
    error = capture.Take();
  }
  // Owns the texture from here, so the early returns below release it.
  TextureHandle surface_texture(acquired.texture);
  switch (acquired.status) {
    case WGPUSurfaceGetCurrentTextureStatus_SuccessOptimal:
    case WGPUSurfaceGetCurrentTextureStatus_SuccessSuboptimal:
      // A success status without a texture is treated as an error.
      if (surface_texture) break;
      [[fallthrough]];
    case WGPUSurfaceGetCurrentTextureStatus_Error:
    default:
      // The captured text is preferred; the fixed message fills in when no error was captured.
      return CanvasContextError::Surface(error ? std::move(error->message)
                                               : std::string(msg::kSurfaceNotConfigured));
    case WGPUSurfaceGetCurrentTextureStatus_Timeout:
    case WGPUSurfaceGetCurrentTextureStatus_Outdated:
    case WGPUSurfaceGetCurrentTextureStatus_Lost:
      return CanvasContextError::InvalidStatus();
  }

  auto canvas_texture =
      std::make_shared<CanvasTexture>(stored.device->worker, stored.device->raw());
  // The order matters: the raw pointer is read and the CanvasTexture shared before the record
  // below takes both by move. The frame's pointer holds no reference of its own.
  context.current_frame = GPUCanvasContext::Frame{surface_texture.get(), canvas_texture};

  auto record = std::make_unique<texture::GPUTexture>();
  record->handle = std::move(surface_texture);
  record->worker = stored.device->worker;
  // The context's size equals the configured one, because CanvasConfigure copies it and
  // CanvasResize updates both.
  record->width = context.width;
  record->height = context.height;
  record->depth_or_array_layers = 1;
  record->mip_level_count = 1;
  record->sample_count = 1;
  record->dimension = WGPUTextureDimension_2D;
  record->format = stored.surface.format;
  record->usage = stored.usage;
  record->canvas = std::move(canvas_texture);
  v8::Local<v8::Object> object = Wrap(runtime, std::move(record));
  context.current_texture_object.Reset(isolate, object);
  *texture = object;
  return std::nullopt;
}

std::optional<CanvasContextError> CanvasPresent(GPUCanvasContext& context) {
  if (!context.configuration) return CanvasContextError::Unconfigured();
  const StoredCanvasConfiguration& stored = *context.configuration;
  // From here the next getCurrentTexture acquires a new texture, even if this present fails.
  context.current_texture_object.Reset();

  // Stays empty when the script took no texture since the last present; the present still goes
  // ahead without one.
  std::optional<SurfaceFrame> frame;
  if (context.current_frame) {
    GPUCanvasContext::Frame taken = std::move(*context.current_frame);
    // An optional whose content was moved out still counts as filled, so without the reset the
    // next present would adopt the same texture again.
    context.current_frame.reset();
    SurfaceFrame surface_frame;
    surface_frame.views = taken.canvas_texture->TakeForPresent();
    // Adopts the reference of the frame's GPUTexture record, which releases nothing once the
    // frame is presented.
    surface_frame.texture = TextureHandle(taken.texture);
    frame = std::move(surface_frame);
  }

  DeviceWorker& worker = *stored.device->worker;
  if (!SyncPresent()) {
    context.last_present_sequence =
        PostSurfacePresent(worker, context.surface.get(), std::move(frame));
    context.last_present_worker = stored.device->worker;
    // Success here means only that the job was queued; an error of the present itself cannot reach
    // this caller.
    return std::nullopt;
  }

  // Work already queued, such as the frame's drawing, has to run before the inline present.
  worker.Drain();
  std::optional<ImplError> error;
  {
    ErrorCapture capture;
    wgpuSurfacePresent(context.surface.get());
    error = capture.Take();
  }
  if (frame) {
    // Views go before the texture they were made from, and both before the error return, so a
    // failed present releases them too.
    for (auto& view : frame->views) view.reset();
    frame->texture.reset();
  }
  if (error) return CanvasContextError::Surface(FormatErrorChain(error->message));
  return std::nullopt;
}

void CanvasResize(GPUCanvasContext& context, uint32_t width, uint32_t height) {
  context.width = width;
  context.height = height;
  // Without a configuration the size is merely kept; the next configure picks it up.
  if (!context.configuration) return;
  StoredCanvasConfiguration& stored = *context.configuration;
  stored.surface.width = width;
  stored.surface.height = height;
  // Jobs queued at the old size, a posted present included, finish before the surface is
  // reconfigured.
  stored.device->worker->Drain();
  ConfigureSurface(context.surface.get(), stored);
}

}  // namespace kestrine::surface
