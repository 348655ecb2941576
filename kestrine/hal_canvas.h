// The script's canvas on the host's own swapchain. The binding reaches that swapchain only through
// `HalCanvasHost`, which the host implements and hands over inside a `HalCanvas`; the host keeps
// the HalCanvas with its application state and puts it into the runtime's state
// (`HalCanvasState`). Four host operations expose it to the bootstrap module (the op_hal_canvas_
// bodies below); a few entry points turn binding objects into plain handles for the host.
//
// Script thread only.
#pragma once

#include <v8-local-handle.h>
#include <v8-object.h>
#include <v8-persistent-handle.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"
#include "kestrine/canvas_texture.h"
#include "kestrine/runtime_state.h"
#include "kestrine/webidl_shared_gen.h"
#include "platform/gpu/handle.h"
#include "runtime/op_error.h"

namespace zrt {
class OpCall;
class FastCall;
class Runtime;
}  // namespace zrt

namespace kestrine {
class DeviceWorker;
namespace surface {
struct GPUCanvasContext;
}
}  // namespace kestrine

namespace kestrine::hal_canvas {

// The canvas configuration the host's swapchain receives.
struct SwapchainConfig {
  std::vector<WGPUTextureFormat> view_formats;
  WGPUTextureFormat format = WGPUTextureFormat_Undefined;
  uint32_t usage = 0;
  uint8_t alpha_mode = 0;  // 0 opaque, 1 premultiplied
};

// A back buffer handed out for the frame: the host keeps owning it.
struct HostTexture {
  WGPUTexture texture = nullptr;
  uint32_t width = 0;
  uint32_t height = 0;
};

// Implemented by the host (its own swapchain). An error's message is the text scripts see.
class HalCanvasHost {
 public:
  virtual ~HalCanvasHost() = default;
  [[nodiscard]] virtual zb::Status Configure(WGPUInstance instance, WGPUDevice device,
                                             const SwapchainConfig& config) = 0;
  [[nodiscard]] virtual zb::Result<HostTexture> CurrentTexture() = 0;
  [[nodiscard]] virtual zb::Status Present() = 0;
};

// The present transition of a canvas texture: one entry per texture, in order; the mapping may
// end the list or stop it with an error, which it keeps for its caller.
struct TextureTransition {
  WGPUTexture texture = nullptr;
  uint32_t base_mip_level = 0;
  uint32_t mip_level_count = 1;
  uint32_t base_array_layer = 0;
  uint32_t array_layer_count = 1;
};

class HalCanvas {
 public:
  explicit HalCanvas(std::shared_ptr<HalCanvasHost> host) : host_(std::move(host)) {}
  HalCanvas(const HalCanvas&) = delete;
  HalCanvas& operator=(const HalCanvas&) = delete;

  // Drains the configured device's thread, so that nothing posted still uses the back buffers;
  // the window's resize calls it before it resizes the swapchain.
  void SyncDevice();

  // The three operations behind op_hal_canvas_configure, _get_current_texture and _present.
  // Errors are what the ops throw.
  [[nodiscard]] std::optional<zrt::OpError> Configure(v8::Isolate* isolate,
                                                      const HalCanvasConfiguration& config);
  [[nodiscard]] std::optional<zrt::OpError> GetCurrentTexture(zrt::Runtime& runtime,
                                                              v8::Local<v8::Object>* texture);
  [[nodiscard]] std::optional<zrt::OpError> Present();

  bool configured() const { return configuration_.has_value(); }
  bool holds_texture() const { return current_.has_value(); }

  // The runtime whose objects the canvas refers to is going: drops the held frame and the
  // configuration (its device and worker belong to that runtime).
  void DropRuntimeState();

 private:
  struct Configuration {
    InstanceRef instance;
    zplatform::gpu::DeviceHandle device;
    zplatform::gpu::QueueHandle queue;
    std::shared_ptr<DeviceWorker> worker;
    uint32_t usage = 0;
    GPUTextureFormat format = GPUTextureFormat::kBgra8unorm;
  };
  struct HeldTexture {
    // The back buffer; the frame's GPUTexture record holds an added reference, which the present
    // adopts and releases.
    WGPUTexture texture = nullptr;
    std::shared_ptr<CanvasTexture> canvas_texture;
  };

  // The object whose one internal field holds the frame's GPUTexture object from
  // getCurrentTexture on (made on first use): one field store per frame where a persistent
  // handle would be made and destroyed. Only `current_` says whether a frame is held.
  v8::Local<v8::Object> FrameSlot(zrt::Runtime& runtime);

  std::shared_ptr<HalCanvasHost> host_;
  std::optional<Configuration> configuration_;
  std::optional<HeldTexture> current_;
  v8::Global<v8::Object> frame_slot_;
  // The present's list of textures to transition, kept so that a frame allocates none.
  std::vector<TextureTransition> transitions_;
};

// The runtime's state entry: drops the canvas's script-side state with the runtime.
class HalCanvasState {
 public:
  explicit HalCanvasState(std::shared_ptr<HalCanvas> canvas) : canvas_(std::move(canvas)) {}
  HalCanvasState(HalCanvasState&& other) noexcept : canvas_(std::move(other.canvas_)) {}
  HalCanvasState& operator=(HalCanvasState&&) = delete;
  ~HalCanvasState();
  HalCanvas* get() const { return canvas_.get(); }

 private:
  std::shared_ptr<HalCanvas> canvas_;
};

// The host's present callback, in the runtime's state when the host has one: called after a
// present of the window surface with the instance and the surface, to record scanout timing.
struct HostPresentCallback {
  std::function<void(WGPUInstance instance, WGPUSurface surface)> call;
};

// ---- The operations (their glue is the host's op table).
void OpConfigure(zrt::OpCall& call);
void OpGetCurrentTexture(zrt::OpCall& call);
void OpPresent(zrt::OpCall& call);
// The fast form: with nothing to present it returns at once; otherwise the general form runs.
void OpPresentFast(zrt::FastCall& call);
void OpSurfacePresented(zrt::OpCall& call);

// ---- Binding objects as plain handles for the host.
struct HostTextureHandle {
  zplatform::gpu::TextureHandle texture;  // an added reference
  WGPUTextureFormat format = WGPUTextureFormat_Undefined;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t usage = 0;
  // GPUTexture.destroy() ran, or the texture is a canvas frame's and the frame was presented:
  // `texture` is then no texture to hand to other code.
  bool destroyed = false;
  std::string label;
};
struct HostDeviceHandle {
  InstanceRef instance;
  zplatform::gpu::DeviceHandle device;  // an added reference
  zplatform::gpu::QueueHandle queue;    // an added reference
  // Drains the device's thread; the host calls it before it uses the device.
  std::function<void()> host_device_sync;
};
std::optional<HostTextureHandle> GpuTextureForHost(v8::Local<v8::Value> value);
std::optional<HostDeviceHandle> GpuDeviceForHost(v8::Isolate* isolate, v8::Local<v8::Value> value);
surface::GPUCanvasContext* CanvasContextOfValue(v8::Local<v8::Value> value);

enum class MapStep : uint8_t { kEntry, kEnd, kError };
using TransitionMapping = std::function<MapStep(size_t index, TextureTransition& out)>;
// The entries up to the end, or none when the mapping stopped with an error (false).
bool CollectTransitionTextures(const TransitionMapping& map, std::vector<TextureTransition>& out);

}  // namespace kestrine::hal_canvas
