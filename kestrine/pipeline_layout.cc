/*
 * Creates pipeline layouts for script. The entry converts the argument to a descriptor,
 * CreatePipelineLayout turns that into the native call, and the record it returns backs the script
 * object and its label. The native call runs inside an error capture, and what was caught is then
 * handed to the device's worker to report. A refused creation therefore throws nothing here and
 * still returns a record.
 */
#include "kestrine/pipeline_layout.h"

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "kestrine/bind_group_layout.h"
#include "kestrine/class_table.h"
#include "kestrine/commands_gen.h"
#include "kestrine/device.h"
#include "kestrine/device_entries.h"
#include "kestrine/error_sink_capture.h"
#include "platform/gpu/string_view.h"

namespace kestrine {
namespace pipeline_layout {
namespace {

std::unique_ptr<GPUPipelineLayout> CreatePipelineLayout(Call& /*call*/, device::GPUDevice& device,
                                                        GPUPipelineLayoutDescriptor descriptor) {
  // An empty slot keeps its index.
  std::vector<WGPUBindGroupLayout> layouts;
  layouts.reserve(descriptor.bindGroupLayouts.size());
  for (const std::optional<ObjectRef>& layout : descriptor.bindGroupLayouts) {
    layouts.push_back(
        layout ? RecordOf<bind_group_layout::GPUBindGroupLayout>(*layout).raw() : nullptr);
  }
  // The native descriptor only borrows: its label points into descriptor.label and its array into
  // `layouts`. Both must stay unchanged until the create call returns, which is why the label is
  // moved into the record afterwards.
  WGPUPipelineLayoutDescriptor desc{};
  if (!descriptor.label.empty()) desc.label = zplatform::gpu::ToWgpuStringView(descriptor.label);
  desc.bindGroupLayoutCount = layouts.size();
  desc.bindGroupLayouts = layouts.empty() ? nullptr : layouts.data();
  desc.immediateSize = descriptor.immediateSize;
  auto layout = std::make_unique<GPUPipelineLayout>();
  std::optional<ImplError> error;
  {
    ErrorCapture capture;
    layout->handle.reset(wgpuDeviceCreatePipelineLayout(device.raw(), &desc));
    error = capture.Take();
  }
  ReportInline(*device.worker, InlineOp::kCreatePipelineLayout, std::move(error));
  layout->label = std::move(descriptor.label);
  layout->instance = device.instance;
  return layout;
}

}  // namespace
}  // namespace pipeline_layout

const ClassDef& GPUPipelineLayoutClass() {
  static const ClassDef kDef{ClassId::kGPUPipelineLayout,
                             {LabelGetter<pipeline_layout::GPUPipelineLayout>(), LabelSetter()}};
  return kDef;
}

EntryDef CreatePipelineLayoutEntry() {
  return Method<&pipeline_layout::CreatePipelineLayout, Arg<&ConvertGPUPipelineLayoutDescriptor>>(
      "createPipelineLayout", {.required = 1});
}

}  // namespace kestrine
