// FidelityFX queries: render size for a quality mode, provider versions, GPU memory. Each builds
// its descriptor on the stack and makes one ffxQuery call.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "host/src/upscale/ffx.h"

namespace zantrel_host {

// The render size of an upscaling context for `display` at `quality_mode` (0 to 4).
[[nodiscard]] zb::Result<ZvFfxSize> FfxRenderResolution(const FfxApi& api, ZvFfxContext context,
                                                        ZvFfxSize display,
                                                        uint32_t quality_mode);

// The version name of the provider behind `context`: "?" when the query fails, "" when the
// provider names none.
std::string FfxProviderVersion(const FfxApi& api, ZvFfxContext context);

struct FfxVersion {
  uint64_t id = 0;
  std::string name;  // UTF-8, invalid sequences replaced by U+FFFD
};

// The providers for contexts of `create_desc_type` on `device`, in the API's order; empty when
// there are none or a query fails.
std::vector<FfxVersion> FfxVersions(const FfxApi& api, uint64_t create_desc_type,
                                    WGPUDevice device);

// GPU memory of an upscaling (0x10008) or frame-generation (0x20007) context; none when the
// query fails.
std::optional<ZvFfxGpuMemory> FfxGpuMemory(const FfxApi& api, ZvFfxContext context,
                                           uint64_t query_desc_type);

}  // namespace zantrel_host
