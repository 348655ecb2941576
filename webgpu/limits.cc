/*
 * Converts limits between Dawn's struct, a script's request and the record by walking one row
 * table. For a device request, LimitsFromRequired builds the record, NoWorseThanDefaults raises it
 * and DawnLimitsOf turns it into Dawn's form.
 */
#include "webgpu/limits.h"

#include <algorithm>

#include "webgpu/messages.h"

namespace zwebgpu {

const LimitRow* LimitRowOf(std::string_view name) {
  for (const LimitRow& row : LimitRows()) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

LimitsRecord LimitsFromDawn(const WGPULimits& dawn) {
  LimitsRecord limits;
  for (const LimitRow& row : LimitRows()) {
    if (row.dawn32 != nullptr) {
      row.Set(limits, dawn.*row.dawn32);
    } else if (row.dawn64 != nullptr) {
      row.Set(limits, dawn.*row.dawn64);
    } else {
      // A new record holds defaults, so without this maxNonSamplerBindings would read 1000000
      // instead of 0.
      row.Set(limits, 0);
    }
  }
  return limits;
}

WGPULimits DawnLimitsOf(const LimitsRecord& limits) {
  WGPULimits dawn{};
  for (const LimitRow& row : LimitRows()) {
    if (row.dawn32 != nullptr) dawn.*row.dawn32 = static_cast<uint32_t>(row.Get(limits));
    if (row.dawn64 != nullptr) dawn.*row.dawn64 = row.Get(limits);
  }
  return dawn;
}

LimitsRecord AdapterLimits(WGPUAdapter adapter) {
  WGPULimits dawn{};
  wgpuAdapterGetLimits(adapter, &dawn);
  return LimitsFromDawn(dawn);
}

LimitsRecord DeviceLimits(WGPUDevice device) {
  WGPULimits dawn{};
  wgpuDeviceGetLimits(device, &dawn);
  return LimitsFromDawn(dawn);
}

zb::Result<LimitsRecord> LimitsFromRequired(const RequiredLimits& required) {
  LimitsRecord limits;
  for (const auto& [name, value] : required) {
    const LimitRow* row = LimitRowOf(name);
    // Skipped before the value is looked at, so an unknown name may even be `undefined`.
    if (row == nullptr) continue;
    if (!value) {
      return zb::MakeError(zb::ErrorKind::kInvalidInput, msg::LimitUnitValue(row->wide()));
    }
    // Must come before Set, whose cast would turn 4294967296 into 0.
    if (!row->wide() && *value > UINT32_MAX) {
      return zb::MakeError(zb::ErrorKind::kInvalidInput, msg::LimitTooLarge(*value));
    }
    // A name given twice keeps its last value.
    row->Set(limits, *value);
  }
  return limits;
}

LimitsRecord NoWorseThanDefaults(LimitsRecord limits) {
  for (const LimitRow& row : LimitRows()) {
    const uint64_t value = row.Get(limits);
    const uint64_t fallback = row.default_value();
    // An alignment of 512 becomes 256 while 128 stays; maxBindGroups 2 becomes 4 while 8 stays.
    row.Set(limits, row.better == Better::kLower ? std::min(value, fallback)
                                                 : std::max(value, fallback));
  }
  return limits;
}

}  // namespace zwebgpu
