// GPUBindGroupLayout: created by GPUDevice.createBindGroupLayout (and by the pipelines'
// getBindGroupLayout, with an empty label); it carries only its label.
#include "kestrine/bind_group_layout.h"

#include <array>
#include <optional>
#include <utility>
#include <vector>

#include "kestrine/bind_group_layout_messages.h"
#include "kestrine/class_table.h"
#include "kestrine/device.h"
#include "kestrine/device_entries.h"
#include "kestrine/error_sink_capture.h"
#include "kestrine/glue.h"
#include "kestrine/ray_tracing_backend.h"
#include "kestrine/resources_gen.h"
#include "kestrine/texture_gen.h"
#include "platform/gpu/string_view.h"
#include "webgpu/texture_format.h"

namespace kestrine {
namespace bind_group_layout {
namespace {

// The implementation's values by the binding's (its position in the WebIDL list).
constexpr std::array<WGPUBufferBindingType, kGPUBufferBindingTypeCount> kBufferTypes = {
    WGPUBufferBindingType_Uniform, WGPUBufferBindingType_Storage,
    WGPUBufferBindingType_ReadOnlyStorage};
// In the order filtering, non-filtering, comparison. Here as in the other tables, a surplus value
// does not compile, but a missing or swapped one does, and a missing one would read as zero.
constexpr std::array<WGPUSamplerBindingType, kGPUSamplerBindingTypeCount> kSamplerTypes = {
    WGPUSamplerBindingType_Filtering, WGPUSamplerBindingType_NonFiltering,
    WGPUSamplerBindingType_Comparison};
constexpr std::array<WGPUTextureSampleType, kGPUTextureSampleTypeCount> kSampleTypes = {
    WGPUTextureSampleType_Float, WGPUTextureSampleType_UnfilterableFloat,
    WGPUTextureSampleType_Depth, WGPUTextureSampleType_Sint, WGPUTextureSampleType_Uint};
constexpr std::array<WGPUStorageTextureAccess, kGPUStorageTextureAccessCount> kAccesses = {
    WGPUStorageTextureAccess_WriteOnly, WGPUStorageTextureAccess_ReadOnly,
    WGPUStorageTextureAccess_ReadWrite};
constexpr std::array<WGPUTextureViewDimension, kGPUTextureViewDimensionCount> kViewDimensions = {
    WGPUTextureViewDimension_1D,   WGPUTextureViewDimension_2D,
    WGPUTextureViewDimension_2DArray, WGPUTextureViewDimension_Cube,
    WGPUTextureViewDimension_CubeArray, WGPUTextureViewDimension_3D};

// Uses the binding's enum value as an index with no range check, so the enum must count from 0 in
// table order. A sample type of sint has value 3 and gives kSampleTypes[3],
// WGPUTextureSampleType_Sint.
template <typename Core, size_t N, typename Binding>
Core ToCore(const std::array<Core, N>& table, Binding value) {
  return table[static_cast<size_t>(value)];
}

// Each has_value adds 0 or 1: an entry with buffer and sampler gives 2, one with only binding and
// visibility gives 0. A new binding member has to be added here as well as in Collect, or the
// check in CreateBindGroupLayout would miss it.
int BindingMemberCount(const GPUBindGroupLayoutEntry& entry) {
  return entry.buffer.has_value() + entry.sampler.has_value() + entry.texture.has_value() +
         entry.storageTexture.has_value() + entry.externalTexture.has_value() +
         entry.accelerationStructure.has_value();
}

// The implementation's entries, with the chained structs they point to.
struct CoreEntries {
  // External-texture entries hold pointers into `external_textures`, so both vectors must live
  // until the library call returns. A copy of this struct would still point into the storage of
  // the first.
  std::vector<WGPUBindGroupLayoutEntry> entries;
  std::vector<WGPUExternalTextureBindingLayout> external_textures;
  // The vertex-return switch of the first acceleration-structure entry, when there is one.
  std::optional<bool> acceleration_structure;
};

// An acceleration-structure entry keeps its binding and visibility but has no binding type of
// the implementation's (it has none for it), which makes the implementation refuse the layout.
void Collect(const std::vector<GPUBindGroupLayoutEntry>& entries, CoreEntries& out) {
  out.entries.reserve(entries.size());
  // Growth would move the elements and leave earlier nextInChain pointers dangling. Each entry
  // adds at most one element, so the number of entries is always enough room.
  out.external_textures.reserve(entries.size());  // the entries point into it
  for (const GPUBindGroupLayoutEntry& entry : entries) {
    // Zeroed for each entry, so the binding kinds not chosen below stay at zero and nothing
    // carries over from the entry before.
    WGPUBindGroupLayoutEntry core{};
    core.binding = entry.binding;
    core.visibility = entry.visibility;
    // The first member present wins and the others are ignored. That loses nothing, because
    // CreateBindGroupLayout has already checked that each entry has exactly one.
    if (entry.buffer) {
      core.buffer.type = ToCore(kBufferTypes, entry.buffer->type);
      core.buffer.hasDynamicOffset = entry.buffer->hasDynamicOffset ? 1 : 0;
      core.buffer.minBindingSize = entry.buffer->minBindingSize;
    } else if (entry.sampler) {
      core.sampler.type = ToCore(kSamplerTypes, entry.sampler->type);
    } else if (entry.texture) {
      core.texture.sampleType = ToCore(kSampleTypes, entry.texture->sampleType);
      core.texture.viewDimension = ToCore(kViewDimensions, entry.texture->viewDimension);
      core.texture.multisampled = entry.texture->multisampled ? 1 : 0;
    } else if (entry.storageTexture) {
      core.storageTexture.access = ToCore(kAccesses, entry.storageTexture->access);
      core.storageTexture.format = zwebgpu::TextureFormatToCore(entry.storageTexture->format);
      core.storageTexture.viewDimension =
          ToCore(kViewDimensions, entry.storageTexture->viewDimension);
    } else if (entry.externalTexture) {
      WGPUExternalTextureBindingLayout& external = out.external_textures.emplace_back();
      external = {};
      // A chained struct is recognised by its sType alone, so it must be set before the library
      // sees the chain.
      external.chain.sType = WGPUSType_ExternalTextureBindingLayout;
      core.nextInChain = &external.chain;
    } else if (entry.accelerationStructure) {
      // Tests whether a flag was stored, not the flag's value: entries with false and then true
      // keep false.
      if (!out.acceleration_structure) {
        out.acceleration_structure = entry.accelerationStructure->vertexReturn;
      }
    }
    out.entries.push_back(core);
  }
}

// Fails in two ways. A wrong member count throws a TypeError and makes nothing; an error of the
// library or the acceleration-structure back end is reported on the device, and the script still
// gets a layout object.
Outcome<std::unique_ptr<GPUBindGroupLayout>> CreateBindGroupLayout(
    Call& call, device::GPUDevice& device, GPUBindGroupLayoutDescriptor descriptor) {
  // All entries are checked before the library is called, so a bad last entry leaves no native
  // layout and no reported error behind.
  for (const GPUBindGroupLayoutEntry& entry : descriptor.entries) {
    if (BindingMemberCount(entry) != 1) {
      return zrt::OpError::Type(std::string(msg::kOneBindingMember));
    }
  }
  CoreEntries entries;
  Collect(descriptor.entries, entries);
  WGPUBindGroupLayoutDescriptor core{};
  if (!descriptor.label.empty()) core.label = zplatform::gpu::ToWgpuStringView(descriptor.label);
  core.entryCount = entries.entries.size();
  // Borrowed pointers: `entries` stays untouched until the create call below has returned.
  core.entries = entries.entries.data();
  std::optional<ImplError> error;
  zplatform::gpu::BindGroupLayoutHandle handle;
  {
    ErrorCapture capture;
    handle.reset(wgpuDeviceCreateBindGroupLayout(device.raw(), &core));
    // Taken while the capture is still open, and kept back because the acceleration-structure
    // check may replace it.
    error = capture.Take();
  }
  // True whenever such an entry exists, even if its vertexReturn is false. When the back end
  // returns no refusal, the library's own error stands.
  if (entries.acceleration_structure) {
    // The implementation's own complaint about the untyped entry would only confuse: the
    // acceleration-structure back end says what it cannot give.
    if (auto refused =
            AccelerationStructureLayoutError(call.runtime(), *entries.acceleration_structure)) {
      error = std::move(refused);
    }
  }
  // Receives one error at most, or none on success. With several acceleration-structure entries
  // there is still a single report.
  ReportInline(*device.worker, InlineOp::kCreateBindGroupLayout, std::move(error));
  auto layout = std::make_unique<GPUBindGroupLayout>();
  // The library reads core.label out of this string, so it may be moved only after the create
  // call.
  layout->label = std::move(descriptor.label);
  layout->handle = std::move(handle);
  return layout;
}

}  // namespace
}  // namespace bind_group_layout

// Built once on first use and shared by every later call. The getter reads the label from the
// native record.
const ClassDef& GPUBindGroupLayoutClass() {
  static const ClassDef kDef{ClassId::kGPUBindGroupLayout,
                             {LabelGetter<bind_group_layout::GPUBindGroupLayout>(),
                              LabelSetter()}};
  return kDef;
}

// One argument is required. A call without it fails in the argument check, before
// CreateBindGroupLayout can look at any entry.
EntryDef CreateBindGroupLayoutEntry() {
  return Method<&bind_group_layout::CreateBindGroupLayout,
                Arg<&ConvertGPUBindGroupLayoutDescriptor>>("createBindGroupLayout",
                                                            {.required = 1});
}

}  // namespace kestrine
