// What an adapter request asks Dawn for. `ConvertGPURequestAdapterOptions` (adapter_gen.h)
// converts the script's options; the power preference maps onto Dawn's by name.
#pragma once

#include <array>
#include <optional>

#include "kestrine/adapter_gen.h"
#include "platform/gpu/webgpu_gen.h"

namespace kestrine::adapter {

struct PowerPreferenceRow {
  GPUPowerPreference preference;
  WGPUPowerPreference dawn;
};
inline constexpr std::array<PowerPreferenceRow, 2> kPowerPreferenceRows = {{
    {GPUPowerPreference::kLowPower, WGPUPowerPreference_LowPower},
    {GPUPowerPreference::kHighPerformance, WGPUPowerPreference_HighPerformance},
}};

// No preference is Dawn's Undefined.
WGPUPowerPreference DawnPowerPreferenceOf(std::optional<GPUPowerPreference> preference);

}  // namespace kestrine::adapter
