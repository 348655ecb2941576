/*
 * Translates between the feature and limit names of a page and the words and records used with
 * Dawn, in both directions. Nothing is kept between calls: results come from the arguments, the
 * generated tables, the ray-query switch and the environment lookup. RayQueryOffered is the one
 * rule behind both OfferedFeatures and RequestedFeatures, so a hidden ray query is also refused
 * when asked for. AdapterFeatureNames does not apply that rule itself and expects words that
 * already went through OfferedFeatures.
 */
#include "host/src/wire/device_request.h"

#include <string>

#include "host/src/wire/messages.h"
#include "host/src/wire/ray_query.h"
#include "webgpu/feature_table_gen.h"
#include "webgpu/limits_json.h"

namespace zantrel_host::wire {
namespace {

using zwebgpu::FeatureWords;
using Json = nlohmann::ordered_json;

constexpr uint32_t kIntelVendor = 0x8086;
constexpr uint64_t kIndirectFirstInstance = uint64_t{1} << 8;

zb::Error Refuse(std::string text) {
  return zb::MakeError(zb::ErrorKind::kInvalidInput, std::move(text));
}

// The table's row of a name; none for a name it does not know.
const zwebgpu::FeatureRow* RowOf(std::string_view name) {
  for (const zwebgpu::FeatureRow& row : zwebgpu::FeatureRows()) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

}  // namespace

WGPUPowerPreference AdapterPowerPreference(std::string_view page_preference,
                                           bool high_performance) {
  if (page_preference == "low-power" || !high_performance) return WGPUPowerPreference_LowPower;
  return WGPUPowerPreference_HighPerformance;
}

bool RayQueryOffered(const AdapterFacts& adapter) {
  if (RayQueryOff()) return false;
  // An Intel adapter must report itself as discrete to pass; the default type, unknown, is refused
  // like an integrated one.
  if (adapter.vendor_id == kIntelVendor && adapter.type != WGPUAdapterType_DiscreteGPU) {
    return false;
  }
  return (adapter.features.native & zwebgpu::kRayQueryFeature.native) != 0;
}

FeatureWords OfferedFeatures(const AdapterFacts& adapter) {
  FeatureWords offered = adapter.features;
  if (!RayQueryOffered(adapter)) offered.native &= ~zwebgpu::kRayQueryFeature.native;
  return offered;
}

std::vector<std::string_view> AdapterFeatureNames(const EnvLookup& env, FeatureWords words) {
  uint64_t webgpu = words.webgpu & zwebgpu::kWebGpuFeatureMask;
  // Unset, empty or "1" all leave the feature listed, because the value must equal "0" exactly; an
  // empty lookup is skipped rather than called.
  if (env && env("ZANTREL_WIRE_FI") == std::optional<std::string>("0")) {
    webgpu &= ~kIndirectFirstInstance;
  }
  // The table lists the WebGPU features in bit order.
  std::vector<std::string_view> names = zwebgpu::FeatureNamesOf(FeatureWords{0, webgpu});
  if ((words.native & zwebgpu::kRayQueryFeature.native) != 0) {
    names.push_back(zwebgpu::kRayQueryFeatureName);
  }
  return names;
}

zb::Result<FeatureWords> RequestedFeatures(const Json& features, const AdapterFacts& adapter) {
  FeatureWords joined;
  // Anything but an array counts as asking for nothing and succeeds.
  if (!features.is_array()) return joined;
  for (const Json& element : features) {
    if (!element.is_string()) continue;
    const std::string& name = element.get_ref<const std::string&>();
    // Matched before the table, so the answer depends on the adapter and the switch and not on a
    // row.
    if (name == zwebgpu::kRayQueryFeatureName) {
      if (!RayQueryOffered(adapter)) return Refuse(msg::FeatureNotAvailable(name));
      joined |= zwebgpu::kRayQueryFeature;
      continue;
    }
    const zwebgpu::FeatureRow* row = RowOf(name);
    // The first bad name in array order ends the walk and decides the error; a repeated name adds
    // nothing to the joined words.
    if (row == nullptr) return Refuse(msg::UnknownFeature(name));
    // A name without a Dawn feature could never be granted.
    if (!row->dawn) return Refuse(msg::FeatureNotAvailable(name));
    joined |= row->words();
  }
  return joined;
}

zb::Result<zwebgpu::LimitsRecord> RequestedLimits(const Json& limits) {
  zwebgpu::LimitsRecord record;
  if (!limits.is_object() || limits.empty()) return record;
  // The page's values replace the defaults under the same names and the whole record is read
  // back, so every value meets the same strict reader whatever its limit.
  Json merged = zwebgpu::LimitsToJson(record);
  // The walk goes over the defaults' keys, so a page key the record lacks never reaches the
  // reader, while a null given for a known key does replace the default.
  for (auto field = merged.begin(); field != merged.end(); ++field) {
    auto given = limits.find(field.key());
    if (given != limits.end()) field.value() = *given;
  }
  auto read = zwebgpu::LimitsFromJson(std::move(merged));
  if (!read.ok()) return Refuse(msg::BadRequiredLimits(read.error().message));
  return std::move(read).value();
}

zwebgpu::LimitsRecord ReportedLimits(const zwebgpu::LimitsRecord& from_dawn) {
  zwebgpu::LimitsRecord reported = from_dawn;
  const zwebgpu::LimitsRecord defaults;
  for (const zwebgpu::LimitRow& row : zwebgpu::LimitRows()) {
    if (!row.in_dawn()) row.Set(reported, row.Get(defaults));
  }
  return reported;
}

}  // namespace zantrel_host::wire
