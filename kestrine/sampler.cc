// GPUSampler: created by GPUDevice.createSampler; after creation it only reports its label.
#include "kestrine/sampler.h"

#include <array>
#include <optional>
#include <utility>

#include "kestrine/class_table.h"
#include "kestrine/device.h"
#include "kestrine/device_entries.h"
#include "kestrine/error_sink_capture.h"
#include "kestrine/glue.h"
#include "kestrine/pipeline_descriptor.h"
#include "kestrine/resources_gen.h"
#include "platform/gpu/string_view.h"

namespace kestrine {
namespace sampler {
namespace {

// The implementation's values by the binding's (its position in the WebIDL list).
constexpr std::array<WGPUAddressMode, kGPUAddressModeCount> kAddressModes = {
    WGPUAddressMode_ClampToEdge, WGPUAddressMode_Repeat, WGPUAddressMode_MirrorRepeat};
constexpr std::array<WGPUFilterMode, kGPUFilterModeCount> kFilterModes = {
    WGPUFilterMode_Nearest, WGPUFilterMode_Linear};
constexpr std::array<WGPUMipmapFilterMode, kGPUMipmapFilterModeCount> kMipmapFilterModes = {
    WGPUMipmapFilterMode_Nearest, WGPUMipmapFilterMode_Linear};

// The binding's enum value is used directly as the index, with no bounds check, so a table must
// list its entries in the enum's order: value 1 in kAddressModes gives WGPUAddressMode_Repeat.
template <typename Core, size_t N, typename Binding>
Core ToCore(const std::array<Core, N>& table, Binding value) {
  return table[static_cast<size_t>(value)];
}

// A descriptor the library refuses does not make this fail: the error is reported apart and script
// still gets a GPUSampler carrying its label.
std::unique_ptr<GPUSampler> CreateSampler(Call& /*call*/, device::GPUDevice& device,
                                          GPUSamplerDescriptor descriptor) {
  WGPUSamplerDescriptor core{};
  // The view points into descriptor.label, so that string has to stay in place until the library
  // call has returned.
  if (!descriptor.label.empty()) core.label = zplatform::gpu::ToWgpuStringView(descriptor.label);
  core.addressModeU = ToCore(kAddressModes, descriptor.addressModeU);
  core.addressModeV = ToCore(kAddressModes, descriptor.addressModeV);
  core.addressModeW = ToCore(kAddressModes, descriptor.addressModeW);
  core.magFilter = ToCore(kFilterModes, descriptor.magFilter);
  core.minFilter = ToCore(kFilterModes, descriptor.minFilter);
  core.mipmapFilter = ToCore(kMipmapFilterModes, descriptor.mipmapFilter);
  core.lodMinClamp = descriptor.lodMinClamp;
  core.lodMaxClamp = descriptor.lodMaxClamp;
  // Without a compare member the field is set to Undefined, which makes this an ordinary,
  // non-comparison sampler.
  core.compare = descriptor.compare ? CompareFunctionToCore(*descriptor.compare)
                                    : WGPUCompareFunction_Undefined;
  // Passed on as converted, even 0 or 65535; judging the value is left to the library, whose
  // refusal comes back as a captured error.
  core.maxAnisotropy = descriptor.maxAnisotropy;
  std::optional<ImplError> error;
  zplatform::gpu::SamplerHandle handle;
  {
    // The capture covers just the creation call and ends with this block, so the report below is
    // made when it is no longer in place.
    ErrorCapture capture;
    handle.reset(wgpuDeviceCreateSampler(device.raw(), &core));
    error = capture.Take();
  }
  ReportInline(*device.worker, InlineOp::kCreateSampler, std::move(error));
  auto sampler = std::make_unique<GPUSampler>();
  // Moved only now, because core.label referred to this string during creation.
  sampler->label = std::move(descriptor.label);
  sampler->handle = std::move(handle);
  return sampler;
}

}  // namespace
}  // namespace sampler

const ClassDef& GPUSamplerClass() {
  // Built on the first call; later calls return the same object.
  static const ClassDef kDef{ClassId::kGPUSampler,
                             {LabelGetter<sampler::GPUSampler>(), LabelSetter()}};
  return kDef;
}

EntryDef CreateSamplerEntry() {
  return Method<&sampler::CreateSampler, Arg<&ConvertGPUSamplerDescriptor>>("createSampler");
}

}  // namespace kestrine
