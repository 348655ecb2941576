// Buffers, textures, views, samplers, query sets, render bundle encoders and acceleration
// structures: the pure reading step, then the creation, stored even when it failed.
#include "host/src/wire/messages.h"
#include "host/src/wire/wire_create.h"

namespace zantrel_host::wire {

namespace gpu = zplatform::gpu;

// A descriptor that fails to read returns at the TRY_ASSIGN, before the device, the buffer info or
// the slot is touched. Once it reads, the method returns Ok whatever the device made of it.
zb::Status WireCreate::Buffer(uint32_t id, const Json& d) {
  TRY_ASSIGN(const BufferDesc desc, ReadBufferDesc(d));
  const WGPUBufferDescriptor raw = desc.Raw();
  WGPUBuffer buffer = nullptr;
  w_.Captured([&] { buffer = wgpuDeviceCreateBuffer(device(), &raw); });
  // The info comes from the descriptor, not from the created buffer, so it is recorded even when
  // the creation failed.
  w_.buffer_info_[id] = desc.Info();
  w_.SetSlot(id, gpu::BufferHandle(buffer));
  return zb::Ok();
}

zb::Status WireCreate::Texture(uint32_t id, const Json& d) {
  TRY_ASSIGN(const TextureDesc desc, ReadTextureDesc(d));
  const WGPUTextureDescriptor raw = desc.Raw();
  WGPUTexture texture = nullptr;
  // The descriptor was readable but named something this build has no value for. The reported text
  // takes the place of the device's own error, and an error texture fills the slot so that the id
  // still has an entry.
  if (desc.unsupported.text) {
    w_.ReportError(*desc.unsupported.text);
    Discarded([&] { texture = wgpuDeviceCreateErrorTexture(device(), &raw); });
  } else {
    w_.Captured([&] { texture = wgpuDeviceCreateTexture(device(), &raw); });
  }
  w_.SetSlot(id, TextureSlot{gpu::TextureHandle(texture), false});
  return zb::Ok();
}

zb::Status WireCreate::View(uint32_t id, const Json& d) {
  uint64_t texture_id = 0;
  // Also fills `texture_id`, the client's id of the viewed texture, which NoteView needs below.
  TRY_ASSIGN(const ViewDesc desc, ReadViewDesc(d, Slots(), texture_id));
  const WGPUTextureViewDescriptor raw = desc.Raw();
  WGPUTextureView view = nullptr;
  if (desc.unsupported.text) {
    w_.ReportError(*desc.unsupported.text);
    Discarded([&] { view = wgpuTextureCreateErrorView(desc.texture, &raw); });
  } else {
    w_.Captured([&] { view = wgpuTextureCreateView(desc.texture, &raw); });
  }
  w_.SetSlot(id, gpu::TextureViewHandle(view));
  NoteView(texture_id, id);
  return zb::Ok();
}

// Remembers the view ids made from the current canvas texture; with no canvas texture set, nothing
// is noted. It runs for error views too, and an id noted twice is listed twice.
void WireCreate::NoteView(uint64_t texture_id, uint32_t view_id) {
  if (w_.canvas_texture_ && *w_.canvas_texture_ == texture_id) {
    w_.canvas_views_.push_back(view_id);
  }
}

zb::Status WireCreate::Sampler(uint32_t id, const Json& d) {
  TRY_ASSIGN(const SamplerDesc desc, ReadSamplerDesc(d));
  // Not const, unlike the other raw descriptors here, because the unsupported branch alters it to
  // force a refusal.
  WGPUSamplerDescriptor raw = desc.Raw();
  WGPUSampler sampler = nullptr;
  if (desc.unsupported.text) {
    w_.ReportError(*desc.unsupported.text);
    // The implementation has no error sampler: an anisotropy of 0 is one it refuses.
    raw.maxAnisotropy = 0;
    Discarded([&] { sampler = wgpuDeviceCreateSampler(device(), &raw); });
  } else {
    w_.Captured([&] { sampler = wgpuDeviceCreateSampler(device(), &raw); });
  }
  w_.SetSlot(id, gpu::SamplerHandle(sampler));
  return zb::Ok();
}

zb::Status WireCreate::QuerySet(uint32_t id, const Json& d) {
  TRY_ASSIGN(const QuerySetDesc desc, ReadQuerySetDesc(d));
  const WGPUQuerySetDescriptor raw = desc.Raw();
  WGPUQuerySet set = nullptr;
  w_.Captured([&] { set = wgpuDeviceCreateQuerySet(device(), &raw); });
  w_.SetSlot(id, gpu::QuerySetHandle(set));
  return zb::Ok();
}

zb::Status WireCreate::BundleEncoder(uint32_t id, const Json& d) {
  TRY_ASSIGN(const BundleEncoderDesc desc, ReadBundleEncoderDesc(d));
  WGPURenderBundleEncoderDescriptor raw = desc.Raw();
  WGPURenderBundleEncoder encoder = nullptr;
  if (desc.unsupported.text) {
    w_.ReportError(*desc.unsupported.text);
    // No error encoder exists: one without any attachment is refused.
    raw.colorFormatCount = 0;
    raw.colorFormats = nullptr;
    // All attachments have to go: a depth format left in place would still count as one, and the
    // encoder could then be accepted.
    raw.depthStencilFormat = WGPUTextureFormat_Undefined;
    Discarded([&] { encoder = wgpuDeviceCreateRenderBundleEncoder(device(), &raw); });
  } else {
    w_.Captured([&] { encoder = wgpuDeviceCreateRenderBundleEncoder(device(), &raw); });
  }
  w_.SetSlot(id, gpu::RenderBundleEncoderHandle(encoder));
  return zb::Ok();
}

// A malformed descriptor returns its read error without the unsupported report. A readable one is
// reported and its description stored, with no device object behind it.
zb::Status WireCreate::Blas(uint32_t id, const Json& d) {
  TRY_ASSIGN(BlasSlot blas, ReadBlasDesc(d));
  w_.ReportError(msg::kAccelerationStructuresUnsupported);
  w_.SetSlot(id, std::move(blas));
  return zb::Ok();
}

// Reading has no failure path here, so the error is reported on each call and the slot is filled.
zb::Status WireCreate::Tlas(uint32_t id, const Json& d) {
  w_.ReportError(msg::kAccelerationStructuresUnsupported);
  w_.SetSlot(id, ReadTlasDesc(d));
  return zb::Ok();
}

}  // namespace zantrel_host::wire
