// Adapters: always requested for one explicit back end, and checked to be of that back end. A
// request that leaves the back end open is answered with the Null adapter when Vulkan is refused,
// which would silently run everything on a back end that executes nothing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/gpu/handle.h"

namespace zplatform::gpu {

enum class Backend {
  kNull,    // validates every call and executes nothing: fast tests of validation
  kVulkan,  // the real back end (a software driver on machines without a GPU)
};

std::string_view BackendName(Backend backend);
std::string_view BackendTypeName(WGPUBackendType type);

struct AdapterInfo {
  std::string vendor;
  std::string architecture;
  std::string device;
  std::string description;
  WGPUBackendType backend_type = WGPUBackendType_Undefined;
  WGPUAdapterType adapter_type = WGPUAdapterType_Unknown;
  uint32_t vendor_id = 0;
  uint32_t device_id = 0;
};

// kUnavailable unless `actual` is the back end asked for.
[[nodiscard]] zb::Status ValidateAdapterBackend(Backend requested, WGPUBackendType actual);

// What a script may prefer of the adapter besides its back end.
struct AdapterPreferences {
  WGPUPowerPreference power_preference = WGPUPowerPreference_Undefined;
  bool force_fallback_adapter = false;
};

// kUnavailable when the library has no adapter of `backend`.
[[nodiscard]] zb::Result<AdapterHandle> RequestAdapter(WGPUInstance instance, Backend backend,
                                                       AdapterPreferences preferences = {});

[[nodiscard]] zb::Result<AdapterInfo> GetAdapterInfo(WGPUAdapter adapter);

}  // namespace zplatform::gpu
