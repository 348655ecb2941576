/*
 * Converts a script value into a bind group resource and builds bind groups from converted
 * descriptors. ConvertBindingResource settles what kind of object an entry holds; CreateBindGroup
 * later passes each entry through EntryOf, which reads the native handle out of the matching
 * record. Errors do not stop creation: the library's error, or a refusal gathered by EntryOf in
 * its place, goes to ReportInline and the script still gets a bind group object. The descriptor
 * has to stay intact until the library call has returned.
 */
#include "kestrine/bind_group.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kestrine/bind_group_layout.h"
#include "kestrine/buffer.h"
#include "kestrine/class_table.h"
#include "kestrine/ray_tracing.h"
#include "kestrine/ray_tracing_backend.h"
#include "kestrine/commands_gen.h"
#include "kestrine/device.h"
#include "kestrine/device_entries.h"
#include "kestrine/error_sink_capture.h"
#include "kestrine/sampler.h"
#include "kestrine/texture.h"
#include "platform/gpu/string_view.h"

namespace kestrine {

Converted<BindingResource> ConvertBindingResource(ConvScope& scope, v8::Local<v8::Value> value,
                                                  Prefix prefix, const ErrorContext& context) {
  using Kind = BindingResource::Kind;
  // Pairs each class with the kind EntryOf switches on. The kind decides which record type the
  // object is later read as, so a wrong pair would make RecordOf read the wrong record.
  static constexpr std::pair<ClassId, Kind> kClasses[] = {
      {ClassId::kGPUSampler, Kind::kSampler},
      {ClassId::kGPUTexture, Kind::kTexture},
      {ClassId::kGPUTextureView, Kind::kTextureView},
      {ClassId::kGPUBuffer, Kind::kBuffer},
      {ClassId::kGPUExternalTexture, Kind::kExternalTexture},
      {ClassId::kGPUTlas, Kind::kTlas},
  };
  for (const auto& [id, kind] : kClasses) {
    // A null result means the value is not of this class, and the search goes on. On a match,
    // offset and size keep their defaults, which EntryOf reads only for a buffer range.
    if (Object* object = UnwrapObject(value, id)) {
      BindingResource resource;
      resource.kind = kind;
      resource.object = object;
      return resource;
    }
  }
  auto binding = ConvertGPUBufferBinding(scope, value, prefix, context);
  if (!binding.ok()) return binding.take_error();
  BindingResource resource;
  resource.kind = Kind::kBufferBinding;
  resource.object = binding.value().buffer;
  resource.offset = binding.value().offset;
  // An absent size stays absent here; EntryOf turns it into WGPU_WHOLE_SIZE.
  resource.size = binding.value().size;
  return resource;
}

namespace bind_group {
namespace {

// The implementation's entry of a converted one. An acceleration structure the back end cannot
// bind leaves the entry without a resource and its refusal in `refusal` (the first one is kept);
// an external texture, which no method makes, has no entry either.
WGPUBindGroupEntry EntryOf(zrt::Runtime& runtime, const GPUBindGroupEntry& converted,
                           std::optional<ImplError>& refusal) {
  WGPUBindGroupEntry entry{};
  entry.binding = converted.binding;
  // The zeroed entry would otherwise ask for a size of 0. Both buffer cases below overwrite this
  // value.
  entry.size = WGPU_WHOLE_SIZE;
  const BindingResource& resource = converted.resource;
  switch (resource.kind) {
    case BindingResource::Kind::kSampler:
      entry.sampler = RecordOf<sampler::GPUSampler>(resource.object).raw();
      break;
    case BindingResource::Kind::kTexture:
      entry.textureView = texture::DefaultView(RecordOf<texture::GPUTexture>(resource.object));
      break;
    case BindingResource::Kind::kTextureView: {
      texture::GPUTextureView& view = RecordOf<texture::GPUTextureView>(resource.object);
      // Goes through ViewForUse with the view's canvas instead of taking the raw handle directly,
      // unlike the sampler and buffer cases.
      entry.textureView = ViewForUse(view.canvas.get(), view.raw());
      break;
    }
    case BindingResource::Kind::kBuffer: {
      buffer::GPUBuffer& buffer = RecordOf<buffer::GPUBuffer>(resource.object);
      entry.buffer = buffer.raw();
      entry.offset = 0;
      // A buffer given directly is bound from 0 over its full recorded size; a buffer range uses
      // its own offset and size instead.
      entry.size = buffer.size;
      break;
    }
    case BindingResource::Kind::kBufferBinding:
      entry.buffer = RecordOf<buffer::GPUBuffer>(resource.object).raw();
      entry.offset = resource.offset;
      // Without a size the range runs from the offset to the end of the buffer: offset 256 in a
      // buffer of 1024 bytes binds 768.
      entry.size = resource.size.value_or(WGPU_WHOLE_SIZE);
      break;
    case BindingResource::Kind::kExternalTexture:
      break;
    case BindingResource::Kind::kTlas: {
      std::optional<ImplError> error =
          TlasBindingError(runtime, RecordOf<ray_tracing::GPUTlas>(resource.object));
      if (error && !refusal) refusal = std::move(error);
      break;
    }
  }
  return entry;
}

std::unique_ptr<GPUBindGroup> CreateBindGroup(Call& call, device::GPUDevice& device,
                                              GPUBindGroupDescriptor descriptor) {
  // Shared by all EntryOf calls of this loop, so it holds at most one refusal for the whole group.
  std::optional<ImplError> refusal;
  std::vector<WGPUBindGroupEntry> entries;
  entries.reserve(descriptor.entries.size());
  for (const GPUBindGroupEntry& entry : descriptor.entries) {
    entries.push_back(EntryOf(call.runtime(), entry, refusal));
  }
  WGPUBindGroupDescriptor desc{};
  if (!descriptor.label.empty()) desc.label = zplatform::gpu::ToWgpuStringView(descriptor.label);
  desc.layout = RecordOf<bind_group_layout::GPUBindGroupLayout>(descriptor.layout).raw();
  desc.entryCount = entries.size();
  // The library reads the entries through this pointer, so the vector must not change or go away
  // before the create call returns.
  desc.entries = entries.empty() ? nullptr : entries.data();
  auto group = std::make_unique<GPUBindGroup>();
  std::optional<ImplError> error;
  {
    // Opened just around the library call, and emptied with Take before the block ends, so the
    // error is held here until it is known whether a refusal replaces it.
    ErrorCapture capture;
    group->handle.reset(wgpuDeviceCreateBindGroup(device.raw(), &desc));
    error = capture.Take();
  }
  // A refused acceleration structure leaves an entry without resource, so the implementation
  // gives an invalid bind group; the error reported is the refusal.
  if (refusal) error = std::move(refusal);
  // Called on success as well, then with an empty error.
  ReportInline(*device.worker, InlineOp::kCreateBindGroup, std::move(error));
  // Moved only now because desc.label is a pointer and length into this string while the library
  // call runs.
  group->label = std::move(descriptor.label);
  group->instance = device.instance;
  return group;
}

}  // namespace
}  // namespace bind_group

// The definition is built once, on the first call. Label is the one property given to the class
// here.
const ClassDef& GPUBindGroupClass() {
  static const ClassDef kDef{ClassId::kGPUBindGroup,
                             {LabelGetter<bind_group::GPUBindGroup>(), LabelSetter()}};
  return kDef;
}

// Ties the script method to CreateBindGroup; the descriptor argument is required and is converted
// before the function runs.
EntryDef CreateBindGroupEntry() {
  return Method<&bind_group::CreateBindGroup, Arg<&ConvertGPUBindGroupDescriptor>>(
      "createBindGroup", {.required = 1});
}

}  // namespace kestrine
