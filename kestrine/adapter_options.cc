/*
 * Scans the preference table for Dawn's matching value; an absent preference, or one without a
 * row, yields Undefined.
 */
#include "kestrine/adapter_options.h"

namespace kestrine::adapter {

WGPUPowerPreference DawnPowerPreferenceOf(std::optional<GPUPowerPreference> preference) {
  if (preference) {
    for (const PowerPreferenceRow& row : kPowerPreferenceRows) {
      if (row.preference == *preference) return row.dawn;
    }
  }
  return WGPUPowerPreference_Undefined;
}

}  // namespace kestrine::adapter
