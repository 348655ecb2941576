// Bind group layouts, pipeline layouts and bind groups: the pure reading step, then the
// creation, stored even when it failed.
#include "host/src/wire/binding_descriptors.h"
#include "host/src/wire/wire_create.h"

namespace zantrel_host::wire {

namespace gpu = zplatform::gpu;

zb::Status WireCreate::BindGroupLayout(uint32_t id, const Json& d) {
  TRY_ASSIGN(BindGroupLayoutDesc desc, ReadBindGroupLayoutDesc(d));
  WGPUBindGroupLayout layout = nullptr;
  if (desc.unsupported.text) {
    w_.ReportError(*desc.unsupported.text);
    // No error layout exists: an entry without any binding type is refused.
    desc.entries.assign(1, WGPUBindGroupLayoutEntry{});
    const WGPUBindGroupLayoutDescriptor raw = desc.Raw();
    Discarded([&] { layout = wgpuDeviceCreateBindGroupLayout(device(), &raw); });
  } else {
    const WGPUBindGroupLayoutDescriptor raw = desc.Raw();
    w_.Captured([&] { layout = wgpuDeviceCreateBindGroupLayout(device(), &raw); });
  }
  w_.SetSlot(id, gpu::BindGroupLayoutHandle(layout));
  return zb::Ok();
}

zb::Status WireCreate::PipelineLayout(uint32_t id, const Json& d) {
  TRY_ASSIGN(const PipelineLayoutDesc desc, ReadPipelineLayoutDesc(d, Slots()));
  const WGPUPipelineLayoutDescriptor raw = desc.Raw();
  WGPUPipelineLayout layout = nullptr;
  w_.Captured([&] { layout = wgpuDeviceCreatePipelineLayout(device(), &raw); });
  w_.SetSlot(id, gpu::PipelineLayoutHandle(layout));
  return zb::Ok();
}

zb::Status WireCreate::BindGroup(uint32_t id, const Json& d) {
  TRY_ASSIGN(BindGroupDesc desc, ReadBindGroupDesc(d, Slots()));
  WGPUBindGroup group = nullptr;
  if (desc.unsupported.text) {
    w_.ReportError(*desc.unsupported.text);
    // No error bind group exists: an entry naming no resource is refused.
    WGPUBindGroupEntry empty{};
    empty.binding = 0xFFFFFFFE;
    desc.entries.assign(1, empty);
    const WGPUBindGroupDescriptor raw = desc.Raw();
    Discarded([&] { group = wgpuDeviceCreateBindGroup(device(), &raw); });
  } else {
    const WGPUBindGroupDescriptor raw = desc.Raw();
    w_.Captured([&] { group = wgpuDeviceCreateBindGroup(device(), &raw); });
  }
  w_.SetSlot(id, gpu::BindGroupHandle(group));
  return zb::Ok();
}

}  // namespace zantrel_host::wire
