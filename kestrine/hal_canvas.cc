/*
 * Connects a script canvas to a swapchain owned by the host. Configure stores references to the
 * device, its queue and its worker; GetCurrentTexture wraps the host's back buffer as a GPUTexture
 * and holds it as the current frame; Present ends that frame and lets the host show it. While a
 * frame is held, repeated requests return the same object and configuring is refused. The free
 * operations find the canvas in the runtime's state and turn its errors into script exceptions,
 * and further helpers hand binding objects to the host as plain handles.
 */
#include "kestrine/hal_canvas.h"

#include <v8-primitive.h>
#include <v8-template.h>

#include <cstdint>
#include <string>
#include <utility>

#include "kestrine/canvas_messages.h"
#include "kestrine/device.h"
#include "kestrine/error_sink_capture.h"
#include "kestrine/object.h"
#include "kestrine/queue.h"
#include "kestrine/surface.h"
#include "kestrine/texture.h"
#include "kestrine/worker.h"
#include "kestrine/worker_handles.h"
#include "kestrine/worker_jobs.h"
#include "runtime/op.h"
#include "runtime/runtime.h"
#include "webgpu/texture_format.h"

namespace kestrine::hal_canvas {
namespace {

using zplatform::gpu::CommandBufferHandle;
using zplatform::gpu::CommandEncoderHandle;
using zplatform::gpu::DeviceHandle;
using zplatform::gpu::QueueHandle;
using zplatform::gpu::TextureHandle;

// The handle takes over one reference, so one is added first and the caller's own stays untouched.
// A null device yields an empty handle without touching the reference count.
DeviceHandle NewDeviceRef(WGPUDevice device) {
  if (device != nullptr) wgpuDeviceAddRef(device);
  return DeviceHandle(device);
}

// The GPUQueue object the device handed out as `device.queue` (made with the device).
queue::GPUQueue* QueueOfDevice(v8::Isolate* isolate, device::GPUDevice& device) {
  // A null result covers both a missing queue object and one that does not unwrap to a GPUQueue.
  // Configure reports it as an error, while GpuDeviceForHost returns nothing.
  if (device.queue_object.empty()) return nullptr;
  v8::Local<v8::Object> object =
      device.queue_object.Get(isolate, [] { return v8::Local<v8::Object>(); });
  return Unwrap<queue::GPUQueue>(object);
}

// Null means that the state has no entry or that the entry holds no canvas. The operations answer
// differently: configuring throws NotSupportedError, asking for a texture throws
// InvalidStateError, and presenting does nothing.
HalCanvas* CanvasOf(zrt::OpCall& call) {
  HalCanvasState* state = call.runtime().state().TryGet<HalCanvasState>();
  return state != nullptr ? state->get() : nullptr;
}

}  // namespace

HalCanvasState::~HalCanvasState() {
  // The host may share ownership of the canvas and keep it beyond the runtime, so the script-side
  // state is dropped explicitly and not left to the canvas's destructor. An entry that was moved
  // from has a null pointer and drops nothing.
  if (canvas_) canvas_->DropRuntimeState();
}

// ---- HalCanvas ---------------------------------------------------------------------------------

void HalCanvas::SyncDevice() {
  if (configuration_) configuration_->worker->Drain();
}

// The frame slot is a persistent handle into the isolate and the configuration shares the device's
// worker, so neither may outlast the runtime. `host_` stays, as it does not depend on the runtime.
void HalCanvas::DropRuntimeState() {
  current_.reset();
  frame_slot_.Reset();
  configuration_.reset();
}

v8::Local<v8::Object> HalCanvas::FrameSlot(zrt::Runtime& runtime) {
  v8::Isolate* isolate = runtime.isolate();
  if (!frame_slot_.IsEmpty()) return frame_slot_.Get(isolate);
  // One field: the engine's tracing takes only objects with two for binding wrappers.
  v8::Local<v8::ObjectTemplate> shape = v8::ObjectTemplate::New(isolate);
  shape->SetInternalFieldCount(1);
  v8::Local<v8::Object> slot = shape->NewInstance(runtime.context()).ToLocalChecked();
  // The field gets a defined value at once; it holds a texture object only after the first frame
  // has been stored.
  slot->SetInternalField(0, v8::Undefined(isolate));
  frame_slot_.Reset(isolate, slot);
  return slot;
}

std::optional<zrt::OpError> HalCanvas::Configure(v8::Isolate* isolate,
                                                 const HalCanvasConfiguration& config) {
  // The held GPUTexture refers to a back buffer of the present swapchain, so it has to be
  // presented before that swapchain is configured again.
  if (current_) return zrt::OpError::Generic(std::string(msg::kConfigureWhileTextureHeld));
  device::GPUDevice& device = RecordOf<device::GPUDevice>(config.device);
  queue::GPUQueue* queue = QueueOfDevice(isolate, device);
  if (queue == nullptr) return zrt::OpError::Generic(std::string(msg::kQueueNotGpuQueue));

  SwapchainConfig swapchain;
  swapchain.view_formats = zwebgpu::CollectViewFormats(config.viewFormats);
  swapchain.format = zwebgpu::TextureFormatToCore(config.format);
  swapchain.usage = config.usage;
  swapchain.alpha_mode = static_cast<uint8_t>(config.alphaMode);

  // The earlier configuration may belong to another device, so its worker is drained as well as
  // the new device's before the host changes the swapchain.
  if (configuration_) configuration_->worker->Drain();
  device.worker->Drain();
  // A failure returns before `configuration_` is assigned, so the earlier configuration, if there
  // was one, remains recorded.
  if (zb::Status status = host_->Configure(device.raw_instance(), device.raw(), swapchain);
      !status.ok()) {
    return zrt::OpError::Generic(status.error().message);
  }
  // The new configuration is completed in a local with its own references, and the assignment at
  // the end replaces the old one and releases what it held.
  Configuration configured;
  configured.instance = device.instance;
  configured.device = NewDeviceRef(device.raw());
  configured.queue = NewRef(queue->raw());
  configured.worker = device.worker;
  configured.usage = config.usage;
  configured.format = config.format;
  configuration_ = std::move(configured);
  return std::nullopt;
}

std::optional<zrt::OpError> HalCanvas::GetCurrentTexture(zrt::Runtime& runtime,
                                                         v8::Local<v8::Object>* texture) {
  // This test comes first, so a second request within a frame neither asks the host again nor
  // makes another wrapper.
  if (current_) {
    *texture = FrameSlot(runtime)->GetInternalField(0).As<v8::Object>();
    return std::nullopt;
  }
  if (!configuration_) {
    return zrt::OpError::Dom(msg::kInvalidStateError, std::string(msg::kContextNotConfigured));
  }
  zb::Result<HostTexture> back_buffer = host_->CurrentTexture();
  // Nothing has been stored yet at this point, so after a host error no frame is held and a later
  // call asks the host again.
  if (!back_buffer.ok()) return zrt::OpError::Generic(back_buffer.error().message);
  const HostTexture buffer = back_buffer.value();

  auto canvas_texture =
      MakeCanvasTexture(configuration_->worker, configuration_->device.get());
  auto record = std::make_unique<texture::GPUTexture>();
  // The host keeps its own reference; the record's is released by the present.
  record->handle = NewRef(buffer.texture);
  record->worker = configuration_->worker;
  record->width = buffer.width;
  record->height = buffer.height;
  record->depth_or_array_layers = 1;
  record->mip_level_count = 1;
  record->sample_count = 1;
  record->dimension = WGPUTextureDimension_2D;
  record->format = zwebgpu::TextureFormatToCore(configuration_->format);
  record->usage = configuration_->usage;
  record->canvas = canvas_texture;
  v8::Local<v8::Object> object = Wrap(runtime, std::move(record));

  // Storing the object here keeps it alive for the frame even if the script drops it, so a later
  // request can return the same one.
  FrameSlot(runtime)->SetInternalField(0, object);
  HeldTexture held;
  held.texture = buffer.texture;
  // The record and the held frame share one CanvasTexture, which is how Present reaches the views
  // belonging to the script's texture.
  held.canvas_texture = std::move(canvas_texture);
  // `current_` is set last, so whenever it says that a frame is held, the slot already contains
  // that frame's object.
  current_ = std::move(held);
  *texture = object;
  return std::nullopt;
}

std::optional<zrt::OpError> HalCanvas::Present() {
  if (!current_) return std::nullopt;
  // The frame leaves `current_` before any work is done. It therefore counts as ended on the
  // failing paths too, and script run by an error report finds no held frame.
  HeldTexture held = std::move(*current_);
  current_.reset();
  if (!configuration_) {
    return zrt::OpError::Generic(std::string(msg::kContextNotConfigured));
  }
  Configuration& config = *configuration_;
  DeviceWorker& worker = *config.worker;

  FrameViews views = held.canvas_texture->TakeForPresent();
  // Work already posted to the device's thread may still use the views just taken, so it is
  // drained before they are released.
  worker.Drain();
  // The frame's views go now, on this thread: the swapchain may resize right after.
  views.clear();

  std::optional<ImplError> error;
  CommandEncoderHandle encoder;
  {
    // The capture lives only as long as its block. The error is moved out and reported after the
    // block closes, so the report itself does not run inside the capture. Finish and submit follow
    // the same pattern.
    ErrorCapture capture;
    encoder.reset(wgpuDeviceCreateCommandEncoder(config.device.get(), nullptr));
    error = capture.Take();
  }
  ReportInline(worker, InlineOp::kCreateCommandEncoder, std::move(error));

  // The transition of the whole texture into the present state. The implementation has no such
  // call: the list is made and nothing is recorded; the encoder, its finish and the submit stay so
  // that the present hook and the order of the device's work are those of every frame.
  std::vector<TextureTransition>& transitions = transitions_;  // its room is kept across frames
  CollectTransitionTextures(
      [&](size_t index, TextureTransition& out) {
        // Index 0 supplies the held texture with the default range of one mip level and one layer;
        // index 1 ends the list, which leaves exactly one entry.
        if (index > 0) return MapStep::kEnd;
        out.texture = held.texture;
        return MapStep::kEntry;
      },
      transitions);

  CommandBufferHandle command_buffer;
  {
    ErrorCapture capture;
    command_buffer.reset(wgpuCommandEncoderFinish(encoder.get(), nullptr));
    error = capture.Take();
  }
  ReportInline(worker, InlineOp::kBeginPass, std::move(error));

  CallPresentHook();
  {
    ErrorCapture capture;
    WGPUCommandBuffer submitted = command_buffer.get();
    wgpuQueueSubmit(config.queue.get(), 1, &submitted);
    error = capture.Take();
  }
  ReportInline(worker, InlineOp::kSubmit, std::move(error));
  command_buffer.reset();
  encoder.reset();

  // The status is kept and not returned at once, because the frame's texture reference must be
  // released even when the host's present fails.
  zb::Status presented = host_->Present();
  // The frame's GPUTexture record gave its reference to the present.
  TextureHandle adopted(held.texture);
  // The handle adopted the pointer without adding a reference, so this reset gives back the one
  // that GetCurrentTexture added for the record. The host's own reference is separate and remains.
  adopted.reset();
  // The slot keeps the presented frame's object until the next frame's replaces it: clearing
  // it costs a field store every frame, and nothing hands out a slot's object without a held
  // frame.
  held.canvas_texture.reset();
  if (!presented.ok()) return zrt::OpError::Generic(presented.error().message);
  return std::nullopt;
}

// ---- The operations ----------------------------------------------------------------------------

void OpConfigure(zrt::OpCall& call) {
  HalCanvas* canvas = CanvasOf(call);
  if (canvas == nullptr) {
    call.Throw(zrt::OpError::Dom(msg::kNotSupportedError, std::string(msg::kNoHalCanvas)));
    return;
  }
  ConvScope scope = ConvScope::For(call.runtime());
  auto converted =
      ConvertHalCanvasConfiguration(scope, call[0], msg::kUninitCallPrefix, ArgumentContext(2));
  if (!converted.ok()) {
    // A script exception met while converting is already pending.
    if (converted.error()->kind != ConversionErrorKind::kException) {
      call.Throw(converted.error()->ToOpError());
    }
    return;
  }
  if (auto error = canvas->Configure(call.isolate(), converted.value())) {
    call.Throw(*error);
    return;
  }
  call.Return(v8::Local<v8::Value>(v8::Undefined(call.isolate())));
}

void OpGetCurrentTexture(zrt::OpCall& call) {
  HalCanvas* canvas = CanvasOf(call);
  if (canvas == nullptr) {
    call.Throw(zrt::OpError::Dom(msg::kInvalidStateError, std::string(msg::kContextNotConfigured)));
    return;
  }
  v8::Local<v8::Object> texture;
  if (auto error = canvas->GetCurrentTexture(call.runtime(), &texture)) {
    call.Throw(*error);
    return;
  }
  call.Return(texture);
}

void OpPresent(zrt::OpCall& call) {
  // Without a canvas, or without a held frame, presenting succeeds and returns undefined, so a
  // script may call it every frame.
  if (HalCanvas* canvas = CanvasOf(call)) {
    if (auto error = canvas->Present()) {
      call.Throw(*error);
      return;
    }
  }
  call.Return(v8::Local<v8::Value>(v8::Undefined(call.isolate())));
}

void OpPresentFast(zrt::FastCall& call) {
  // The lookup is repeated here because CanvasOf takes an OpCall, not a FastCall.
  HalCanvasState* state = call.runtime().state().TryGet<HalCanvasState>();
  if (state == nullptr || state->get() == nullptr || !state->get()->holds_texture()) return;
  // The present reports errors to the device's scopes and events, which may run script.
  call.Fallback();
}

void OpSurfacePresented(zrt::OpCall& call) {
  surface::GPUCanvasContext* context = CanvasContextOfValue(call[0]);
  if (context == nullptr) {
    call.Throw(zrt::OpError::Type(msg::ExpectedClass(msg::kCanvasContextClass)));
    return;
  }
  call.Return(v8::Local<v8::Value>(v8::Undefined(call.isolate())));
  const HostPresentCallback* callback = call.runtime().state().TryGet<HostPresentCallback>();
  // The callback is optional, and an unconfigured context has no device to name, so in those cases
  // the operation ends with the undefined already set.
  if (callback == nullptr || !callback->call || !context->configuration) return;
  // The last present is waited for first, so the callback runs only once that wait is over.
  surface::WaitForLastPresent(*context);
  callback->call(context->configuration->device->raw_instance(), context->surface.get());
}

// ---- Binding objects as plain handles ----------------------------------------------------------

std::optional<HostTextureHandle> GpuTextureForHost(v8::Local<v8::Value> value) {
  texture::GPUTexture* texture = Unwrap<texture::GPUTexture>(value);
  if (texture == nullptr) return std::nullopt;
  HostTextureHandle handle;
  handle.texture = NewRef(TextureForUse(texture->canvas.get(), texture->raw()));
  handle.format = texture->format;
  handle.width = texture->width;
  handle.height = texture->height;
  handle.usage = texture->usage;
  // The flag is a snapshot like the other fields: destroying the texture or presenting its frame
  // later does not change a handle already given out.
  handle.destroyed = texture->Gone();
  handle.label = texture->label;
  return handle;
}

std::optional<HostDeviceHandle> GpuDeviceForHost(v8::Isolate* isolate, v8::Local<v8::Value> value) {
  device::GPUDevice* device = Unwrap<device::GPUDevice>(value);
  if (device == nullptr) return std::nullopt;
  queue::GPUQueue* queue = QueueOfDevice(isolate, *device);
  if (queue == nullptr) return std::nullopt;
  HostDeviceHandle handle;
  handle.instance = device->instance;
  handle.device = NewDeviceRef(device->raw());
  handle.queue = NewRef(queue->raw());
  // The closure keeps its own copy of the worker pointer and not the GPUDevice record, so it does
  // not depend on the script object staying alive.
  handle.host_device_sync = [worker = device->worker] { worker->Drain(); };
  return handle;
}

surface::GPUCanvasContext* CanvasContextOfValue(v8::Local<v8::Value> value) {
  return Unwrap<surface::GPUCanvasContext>(value);
}

bool CollectTransitionTextures(const TransitionMapping& map, std::vector<TextureTransition>& out) {
  // Clearing drops old entries but keeps the vector's capacity, which lets Present reuse one list
  // for all its frames.
  out.clear();
  for (size_t index = 0;; ++index) {
    // Each round starts from a fresh entry, so fields the mapping leaves alone take their defaults
    // and not the values of the previous texture.
    TextureTransition entry;
    switch (map(index, entry)) {
      case MapStep::kEntry:
        out.push_back(entry);
        break;
      case MapStep::kEnd:
        return true;
      case MapStep::kError:
        // Entries gathered before the error are discarded. Two entries followed by an error give
        // an empty list and false, never a partial list.
        out.clear();
        return false;
    }
  }
}

}  // namespace kestrine::hal_canvas
