// Whether the display that shows the window hangs on another adapter than the one that renders.
// Such a display needs one more frame of latency for the copy between adapters.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "host/src/process/environment.h"

namespace zantrel_host {

// ZANTREL_CROSS "1" or "0" decides when set, silently. Otherwise the DRM cards under `sysfs` are
// compared (cross_adapter_detect.h) and one "[host] display: ..." line says what was found.
bool IsCrossAdapter(const EnvLookup& env, const std::filesystem::path& sysfs = "/sys");

// Windows keeps a per-application preference for the high-performance GPU; Linux has none. Says
// so once at info level and records nothing.
void SetGpuPreference(bool on);

struct VideoMemory {
  uint64_t local_usage = 0;
  uint64_t local_budget = 0;
  uint64_t non_local_usage = 0;
};

// None here: the WebGPU library reports heap sizes, not the usage and budget this asks for.
std::optional<VideoMemory> HighPerfAdapterVram();

}  // namespace zantrel_host
