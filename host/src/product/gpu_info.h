// The chosen adapter as the product describes it: to the log, to the page and in crash reports.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zantrel_host {

inline constexpr uint32_t kNvidiaVendor = 0x10DE;
inline constexpr uint32_t kIntelVendor = 0x8086;
// "Large memory" is strictly more than this many bytes of the largest device-local heap.
inline constexpr uint64_t kLargeMemoryBytes = uint64_t{512} << 20;

// What the adapter probe found out about the candidate adapter.
struct GpuInfo {
  std::string name;
  std::string driver;
  std::string driver_nv;      // NVIDIA adapters only, else empty
  std::string feature_level;  // no feature levels here: always empty
  uint32_t vendor = 0;
  uint32_t device = 0;
  uint32_t subsystem = 0;
  bool ray_tracing_1_1 = false;  // no ray queries in this WebGPU implementation
  bool large_memory = false;
};

// NVIDIA's public driver number from a driver text: "31.0.15.5222" (four dotted numbers, the
// system's form) gives "552.22" from the last two parts; any other text gives its first
// "major.minor" ("NVIDIA: 560.94" gives "560.94"); empty when there is none.
std::string NvidiaDriverNumber(std::string_view driver);

// The adapter as the WebGPU implementation reports it: name its device text, driver its
// description, the ids as given, large memory from the largest device-local heap (0: unknown).
GpuInfo DescribeAdapter(std::string_view device, std::string_view description, uint32_t vendor,
                        uint32_t device_id, uint64_t largest_device_local_heap);

// The GPU information object: "vendor", "device", "subsys", "name", "driver", "driverNv",
// "featureLevel", "rayQuery", "safeMode"; zeros and empty texts without an adapter.
nlohmann::ordered_json GpuInfoJson(const std::optional<GpuInfo>& adapter, bool ray_query,
                                   uint8_t safe_mode);

}  // namespace zantrel_host
