/*
 * Each function points a descriptor at its own local variables, passes the header to `api.query`
 * and reads the answer back from those locals, so they have to stay alive until the call returns.
 * A failed render-size query comes back as an error, while the other functions turn failure into a
 * placeholder string, an empty list or no value. Listing the versions takes two queries without a
 * context: the first yields the count, the second fills arrays of that size.
 */
#include "host/src/upscale/ffx_query.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "base/utf8.h"
#include "host/src/upscale/vendor_device.h"

namespace zantrel_host {

zb::Result<ZvFfxSize> FfxRenderResolution(const FfxApi& api, ZvFfxContext context,
                                          ZvFfxSize display, uint32_t quality_mode) {
  ZvFfxSize render{};
  ZvFfxRenderResolutionDesc query{{ZV_FFX_DESC_RENDER_RESOLUTION, nullptr},
                                  display.width,
                                  display.height,
                                  quality_mode,
                                  &render.width,
                                  &render.height};
  TRY(FfxCheck("ffxQuery(render resolution)", api.query(&context, &query.header)));
  return render;
}

std::string FfxProviderVersion(const FfxApi& api, ZvFfxContext context) {
  ZvFfxProviderVersionDesc query{{ZV_FFX_DESC_PROVIDER_VERSION, nullptr}, 0, nullptr};
  if (api.query(&context, &query.header) != ZV_FFX_OK) return "?";
  if (query.version_name == nullptr) return "";
  return zb::Utf8Lossy(query.version_name);
}

std::vector<FfxVersion> FfxVersions(const FfxApi& api, uint64_t create_desc_type,
                                    WGPUDevice device) {
  const VendorDeviceView view(device);
  uint64_t count = 0;
  ZvFfxVersionsDesc query{{ZV_FFX_DESC_VERSIONS, nullptr}, create_desc_type, view.get(), &count,
                          nullptr, nullptr};
  if (api.query(nullptr, &query.header) != ZV_FFX_OK || count == 0) return {};
  // The second query writes `count` again through the same pointer, so the size the arrays were
  // given is kept separately.
  const uint64_t asked = count;
  std::vector<uint64_t> ids;
  std::vector<const char*> names;
  try {
    ids.assign(asked, 0);
    names.assign(asked, nullptr);
  } catch (const std::exception&) {
    return {};  // a count no memory can hold: answered like a failed query
  }
  query.ids = ids.data();
  query.names = names.data();
  if (api.query(nullptr, &query.header) != ZV_FFX_OK) return {};
  // The second answer may count fewer (a provider went) or more (than the arrays hold).
  const uint64_t paired = std::min(asked, count);
  // With 3 asked for and 2 answered, two entries are built; with 3 asked for and 5 answered, three
  // are, so the loop stays inside both arrays.
  std::vector<FfxVersion> versions;
  versions.reserve(paired);
  for (uint64_t i = 0; i < paired; ++i) {
    versions.push_back({ids[i], names[i] != nullptr ? zb::Utf8Lossy(names[i]) : std::string()});
  }
  return versions;
}

std::optional<ZvFfxGpuMemory> FfxGpuMemory(const FfxApi& api, ZvFfxContext context,
                                           uint64_t query_desc_type) {
  ZvFfxGpuMemory usage{};
  ZvFfxGpuMemoryDesc query{{query_desc_type, nullptr}, &usage};
  if (api.query(&context, &query.header) != ZV_FFX_OK) return std::nullopt;
  return usage;
}

}  // namespace zantrel_host
