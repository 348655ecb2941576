// GPUQuerySet: created by GPUDevice.createQuerySet; reports its type and count and can be
// destroyed. destroy() takes the device thread's route (at once when it is idle, else behind its
// queued jobs), so a submit posted earlier that uses the query set still finds it alive.
#include "kestrine/query_set.h"

#include <array>
#include <optional>
#include <utility>

#include "kestrine/class_table.h"
#include "kestrine/device.h"
#include "kestrine/device_entries.h"
#include "kestrine/error_sink_capture.h"
#include "kestrine/glue.h"
#include "kestrine/resources_gen.h"
#include "platform/gpu/string_view.h"

namespace kestrine {
namespace query_set {
namespace {

// The implementation's values by the binding's (its position in the WebIDL list).
constexpr std::array<WGPUQueryType, kGPUQueryTypeCount> kQueryTypes = {WGPUQueryType_Occlusion,
                                                                      WGPUQueryType_Timestamp};

std::string_view Type(Call& /*call*/, GPUQuerySet& query_set) {
  for (size_t i = 0; i < kQueryTypes.size(); ++i) {
    if (kQueryTypes[i] == query_set.type) return NameOf(static_cast<GPUQueryType>(i));
  }
  return {};
}

uint32_t Count(Call& /*call*/, GPUQuerySet& query_set) { return query_set.count; }

void Destroy(BindingState& /*state*/, GPUQuerySet& query_set) {
  WGPUQuerySet raw = query_set.raw();
  if (raw != nullptr) wgpuQuerySetAddRef(raw);
  query_set.worker->RunNowOrPost(
      [held = zplatform::gpu::QuerySetHandle(raw)] { wgpuQuerySetDestroy(held.get()); });
}

std::unique_ptr<GPUQuerySet> CreateQuerySet(Call& /*call*/, device::GPUDevice& device,
                                            GPUQuerySetDescriptor descriptor) {
  WGPUQuerySetDescriptor core{};
  if (!descriptor.label.empty()) core.label = zplatform::gpu::ToWgpuStringView(descriptor.label);
  core.type = kQueryTypes[static_cast<size_t>(descriptor.type)];
  core.count = descriptor.count;
  std::optional<ImplError> error;
  zplatform::gpu::QuerySetHandle handle;
  {
    ErrorCapture capture;
    handle.reset(wgpuDeviceCreateQuerySet(device.raw(), &core));
    error = capture.Take();
  }
  ReportInline(*device.worker, InlineOp::kCreateQuerySet, std::move(error));
  auto query_set = std::make_unique<GPUQuerySet>();
  query_set->label = std::move(descriptor.label);
  query_set->handle = std::move(handle);
  query_set->type = core.type;
  query_set->count = descriptor.count;
  query_set->worker = device.worker;
  return query_set;
}

}  // namespace
}  // namespace query_set

const ClassDef& GPUQuerySetClass() {
  using namespace query_set;  // NOLINT: the bodies of this block
  static const ClassDef kDef{ClassId::kGPUQuerySet,
                             {LabelGetter<GPUQuerySet>(), LabelSetter(),
                              FastMethod<&Destroy>("destroy"), Getter<&Type>("type"),
                              Getter<&Count>("count")}};
  return kDef;
}

EntryDef CreateQuerySetEntry() {
  return Method<&query_set::CreateQuerySet, Arg<&ConvertGPUQuerySetDescriptor>>(
      "createQuerySet", {.required = 1});
}

}  // namespace kestrine
