// What the page's adapter and device messages mean, without a device: the feature names a page
// sees, the features and limits it asks for, the limits it is told. The page names features as
// the web does; every name maps onto a Dawn feature by name, and the few without one (ray
// queries, "immediates", "primitive-index") are never listed and never granted.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "host/src/process/environment.h"
#include "platform/gpu/webgpu_gen.h"
#include "webgpu/feature_words.h"
#include "webgpu/limits.h"

namespace zantrel_host::wire {

// Power preference asked of the adapter: low power when the page says exactly "low-power" or
// the host runs with --adapter low; the page's "high-performance" changes nothing.
WGPUPowerPreference AdapterPowerPreference(std::string_view page_preference, bool high_performance);

// The adapter as the feature rules see it.
struct AdapterFacts {
  zwebgpu::FeatureWords features;
  uint32_t vendor_id = 0;
  WGPUAdapterType type = WGPUAdapterType_Unknown;
};

// Ray queries are offered only when not switched off, on an adapter that has them and is not an
// integrated Intel GPU.
bool RayQueryOffered(const AdapterFacts& adapter);

// The adapter's features as the page may see them (the ray-query bit cleared unless offered).
zwebgpu::FeatureWords OfferedFeatures(const AdapterFacts& adapter);

// The names a page is shown for a feature set: the WebGPU features in bit order, then ray
// queries; no other native feature. ZANTREL_WIRE_FI = "0" (read at every call) hides
// "indirect-first-instance".
std::vector<std::string_view> AdapterFeatureNames(const EnvLookup& env,
                                                  zwebgpu::FeatureWords words);

// A device message's `features`: its strings (other elements are skipped) joined; the error's
// message is the page's whole text ("requiredFeatures: ...").
[[nodiscard]] zb::Result<zwebgpu::FeatureWords> RequestedFeatures(
    const nlohmann::ordered_json& features, const AdapterFacts& adapter);

// A device message's `limits`: the defaults with the page's values for the limits it names
// (other names are ignored); a value that is not a whole number in range fails with the page's
// whole text ("requiredLimits: ...").
[[nodiscard]] zb::Result<zwebgpu::LimitsRecord> RequestedLimits(
    const nlohmann::ordered_json& limits);

// Limits as Dawn reports them, with the defaults for the limits Dawn does not have.
zwebgpu::LimitsRecord ReportedLimits(const zwebgpu::LimitsRecord& from_dawn);

}  // namespace zantrel_host::wire
