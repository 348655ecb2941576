// `GPUCanvasContext`: the drawing target of a window surface. The script configures it with a
// device and a format, takes the current texture once per frame and asks the window surface to
// present. Three rules set it apart from a pass-through to the implementation:
//  - a present is posted to the device thread and returns at once; the next getCurrentTexture
//    waits for that job (and every job before it), not for later work. KESTRINE_SYNC_PRESENT
//    (any value, read at every present) runs presents inline instead;
//  - the views made from a frame's texture are listed with the frame (CanvasTexture) and released
//    by its present, so the swap chain can be resized without waiting for the collector;
//  - after its present, a frame's GPUTexture stands for the invalid stand-in labelled "canvas
//    texture used after present", so a late use fails the implementation's validation.
//
// Script thread only; the device thread sees only the posted present job.
#pragma once

#include <v8-local-handle.h>
#include <v8-object.h>
#include <v8-persistent-handle.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestrine/canvas_gen.h"
#include "kestrine/canvas_texture.h"
#include "kestrine/class_id.h"
#include "kestrine/object.h"
#include "platform/gpu/handle.h"
#include "runtime/op_error.h"

namespace zrt {
class Runtime;
}

namespace kestrine {
class DeviceWorker;
namespace device {
struct GPUDevice;
}
}  // namespace kestrine

namespace kestrine::surface {

// The error of the canvas operations.
struct CanvasContextError {
  enum class Kind : uint8_t {
    kSurface,              // the implementation's surface error, its text unchanged
    kUnconfiguredContext,  // DOMException "InvalidStateError"
    kInvalidStatus,        // the surface answered timeout, outdated or lost
  };
  Kind kind = Kind::kSurface;
  std::string message;

  static CanvasContextError Surface(std::string message);
  static CanvasContextError Unconfigured();
  static CanvasContextError InvalidStatus();
  zrt::OpError ToOpError() const;
};

// What the implementation's surface configure receives. The implementation has no colour space
// and no maximum frame latency in its configuration.
struct SurfaceConfiguration {
  uint32_t usage = 0;
  WGPUTextureFormat format = WGPUTextureFormat_Undefined;
  uint32_t width = 0;
  uint32_t height = 0;
  WGPUPresentMode present_mode = WGPUPresentMode_Fifo;
  WGPUCompositeAlphaMode alpha_mode = WGPUCompositeAlphaMode_Opaque;
  std::vector<WGPUTextureFormat> view_formats;
};

// The implementation's present mode for a script's: absent is fifo; "autoVsync" and
// "autoNoVsync" have no mode of their own here and become fifo and immediate.
WGPUPresentMode PresentModeToCore(std::optional<GPUPresentMode> mode);
WGPUCompositeAlphaMode AlphaModeToCore(GPUCanvasAlphaMode mode);
// Builds the surface configuration of a converted configuration for a canvas of this size.
SurfaceConfiguration BuildSurfaceConfiguration(const GPUCanvasConfiguration& config, uint32_t width,
                                               uint32_t height);

struct StoredCanvasConfiguration {
  // Keeps the device's binding object, and so its record, alive.
  v8::Global<v8::Object> device_object;
  device::GPUDevice* device = nullptr;
  SurfaceConfiguration surface;
  uint32_t usage = 0;
  GPUTextureFormat format = GPUTextureFormat::kBgra8unorm;
};

struct GPUCanvasContext {
  static constexpr ClassId kClassId = ClassId::kGPUCanvasContext;

  GPUCanvasContext(zplatform::gpu::SurfaceHandle surface_in, v8::Isolate* isolate,
                   v8::Local<v8::Object> canvas_in, uint32_t width_in, uint32_t height_in);
  GPUCanvasContext(const GPUCanvasContext&) = delete;
  GPUCanvasContext& operator=(const GPUCanvasContext&) = delete;
  ~GPUCanvasContext();

  // The window surface's surface (this record's own reference).
  zplatform::gpu::SurfaceHandle surface;
  // The UnsafeWindowSurface object that made the context.
  v8::Global<v8::Object> canvas;
  uint32_t width = 0;
  uint32_t height = 0;
  std::optional<StoredCanvasConfiguration> configuration;
  // The GPUTexture handed out for the current frame.
  v8::Global<v8::Object> current_texture_object;
  struct Frame {
    // The surface texture; the frame's GPUTexture record holds its reference, which the present
    // adopts.
    WGPUTexture texture = nullptr;
    std::shared_ptr<CanvasTexture> canvas_texture;
  };
  std::optional<Frame> current_frame;
  // The last posted present, with the worker it was posted to: after a switch to another device
  // the wait still goes to the thread that runs the job.
  std::shared_ptr<DeviceWorker> last_present_worker;
  uint64_t last_present_sequence = 0;
};

// The operations (script thread). `runtime` is the runtime of the context's wrapper.
// canvas_configure: an error of class "TypeError" or success; consumes the configuration.
[[nodiscard]] std::optional<zrt::OpError> CanvasConfigure(zrt::Runtime& runtime,
                                                          GPUCanvasContext& context,
                                                          GPUCanvasConfiguration config);
void CanvasUnconfigure(GPUCanvasContext& context);
// The GPUTexture object of the current frame (the same object until the next present).
[[nodiscard]] std::optional<CanvasContextError> CanvasGetCurrentTexture(
    zrt::Runtime& runtime, GPUCanvasContext& context, v8::Local<v8::Object>* texture);
[[nodiscard]] std::optional<CanvasContextError> CanvasPresent(GPUCanvasContext& context);
void CanvasResize(GPUCanvasContext& context, uint32_t width, uint32_t height);

// Waits for the context's last posted present, then delivers the errors of that device's jobs.
void WaitForLastPresent(GPUCanvasContext& context);

}  // namespace kestrine::surface
