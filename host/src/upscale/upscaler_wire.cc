/*
 * Passes the page wire's upscaler calls on to the shared upscaler host. The wire hands over raw
 * WebGPU handles, so creation and evaluation first take a reference of their own on each one and
 * wrap it in an owning handle, which the host then receives by move. Creation arguments are copied
 * field by field into the host's own type. Reflex options exist only when the host has Streamline.
 */
#include "host/src/upscale/upscaler_wire.h"

#include <utility>

#include "host/src/upscale/reflex_stats.h"
#include "host/src/upscale/reflex_wire.h"
#include "platform/present/gpu_errors.h"

namespace zantrel_host {
namespace {

// Turns a borrowed raw handle into an owning one. The handle releases one reference when it goes,
// so one is added first; without it the wire's own reference would be used up. Null gives an empty
// handle.
template <typename Handle, typename Raw>
Handle Referenced(Raw raw, void (*add_ref)(Raw)) {
  if (raw == nullptr) return Handle();
  add_ref(raw);
  return Handle(raw);
}

}  // namespace

// The body reads `host_`, not `host`, because the parameter has already been moved from.
UpscalerWireHost::UpscalerWireHost(SharedUpscalerHost host) : host_(std::move(host)) {
  if (host_->streamline()) reflex_ = StreamlineReflexOptions(host_->streamline());
}

nlohmann::ordered_json UpscalerWireHost::Query(WGPUDevice device) { return host_->Query(device); }

zb::Result<nlohmann::ordered_json> UpscalerWireHost::Create(WGPUDevice device, WGPUQueue queue,
                                                            const wire::UpscalerCreate& args) {
  UpscalerDevice target;
  target.instance = zpresent::InstanceOf(device);
  target.device = Referenced<zplatform::gpu::DeviceHandle>(device, &wgpuDeviceAddRef);
  target.queue = Referenced<zplatform::gpu::QueueHandle>(queue, &wgpuQueueAddRef);
  UpscalerCreateArgs converted;
  converted.kind = args.kind;
  converted.mode = args.mode;
  converted.width = args.width;
  converted.height = args.height;
  converted.flags = args.flags;
  converted.sharpness = args.sharpness;
  converted.preset = args.preset;
  return host_->Create(std::move(target), converted);
}

zb::Status UpscalerWireHost::Evaluate(uint32_t id, const wire::UpscalerTextures& textures,
                                      std::span<const float> floats) {
  UpscalerEvalTextures own;
  // Slots are matched by index, so both texture lists must keep the same order. A slot the wire
  // left null stays empty.
  for (size_t i = 0; i < wire::UpscalerTextures::kCount; ++i) {
    own.textures[i].texture =
        Referenced<zplatform::gpu::TextureHandle>(textures.textures[i], &wgpuTextureAddRef);
  }
  return host_->Evaluate(id, std::move(own), floats);
}

zb::Result<nlohmann::ordered_json> UpscalerWireHost::Stats(uint32_t id) {
  return host_->Stats(id);
}

void UpscalerWireHost::Destroy(uint32_t id) { host_->Destroy(id); }

nlohmann::ordered_json UpscalerWireHost::ReflexStats() {
  return zantrel_host::ReflexStats(host_->streamline().get());
}

void UpscalerWireHost::DropQueue() { host_->DropQueue(); }

}  // namespace zantrel_host
