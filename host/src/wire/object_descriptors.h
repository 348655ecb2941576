// The pure step of each creation of buffers, textures, views, samplers, query sets, render bundle
// encoders and acceleration structures: the page's JSON descriptor read member by member, in the
// order of its table, into the implementation's descriptor. Nothing here needs a device; ids are
// resolved through the id table the caller hands in.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "host/src/wire/buffer_info.h"
#include "host/src/wire/descriptor_reader.h"
#include "host/src/wire/wire_slot.h"

namespace zantrel_host::wire {

// The entry of a client id; an id beyond the table reads as an empty entry.
using SlotAt = std::function<const WireSlot&(uint64_t id)>;

// Masks of the usage bits passed on: what the page may name, whether or not the implementation
// has them (it refuses those it cannot do with its own validation error).
inline constexpr uint64_t kBufferUsageMask = 0xFFF;
inline constexpr uint64_t kTextureUsageMask = 0x1003F;
inline constexpr uint64_t kBufferUsageCopyDst = 0x8;

// Each descriptor keeps what its raw form points at; Raw() is valid while the object lives and
// is not moved.
struct BufferDesc {
  std::optional<std::string> label;
  uint64_t size = 0;
  uint64_t usage = 0;
  bool mapped_at_creation = false;
  WGPUBufferDescriptor Raw() const;
  BufferInfo Info() const { return {size, (usage & kBufferUsageCopyDst) != 0, mapped_at_creation}; }
};
zb::Result<BufferDesc> ReadBufferDesc(const Json& d);

struct TextureDesc {
  std::optional<std::string> label;
  WGPUExtent3D size{1, 1, 1};
  uint32_t mip_level_count = 1;
  uint32_t sample_count = 1;
  WGPUTextureDimension dimension = WGPUTextureDimension_2D;
  WGPUTextureFormat format = WGPUTextureFormat_Undefined;
  uint64_t usage = 0;
  std::vector<WGPUTextureFormat> view_formats;
  Unsupported unsupported;
  WGPUTextureDescriptor Raw() const;
};
zb::Result<TextureDesc> ReadTextureDesc(const Json& d);

struct ViewDesc {
  WGPUTexture texture = nullptr;
  std::optional<std::string> label;
  WGPUTextureFormat format = WGPUTextureFormat_Undefined;              // undefined: the texture's
  WGPUTextureViewDimension dimension = WGPUTextureViewDimension_Undefined;
  uint64_t usage = 0;  // none: the texture's
  WGPUTextureAspect aspect = WGPUTextureAspect_All;
  uint32_t base_mip_level = 0;
  uint32_t mip_level_count = WGPU_MIP_LEVEL_COUNT_UNDEFINED;
  uint32_t base_array_layer = 0;
  uint32_t array_layer_count = WGPU_ARRAY_LAYER_COUNT_UNDEFINED;
  Unsupported unsupported;
  WGPUTextureViewDescriptor Raw() const;
};
// `texture_id` is set to the texture's client id.
zb::Result<ViewDesc> ReadViewDesc(const Json& d, const SlotAt& slot_at, uint64_t& texture_id);

struct SamplerDesc {
  std::optional<std::string> label;
  WGPUAddressMode address_u = WGPUAddressMode_ClampToEdge;
  WGPUAddressMode address_v = WGPUAddressMode_ClampToEdge;
  WGPUAddressMode address_w = WGPUAddressMode_ClampToEdge;
  WGPUFilterMode mag_filter = WGPUFilterMode_Nearest;
  WGPUFilterMode min_filter = WGPUFilterMode_Nearest;
  WGPUMipmapFilterMode mipmap_filter = WGPUMipmapFilterMode_Nearest;
  float lod_min_clamp = 0;
  float lod_max_clamp = 32;
  WGPUCompareFunction compare = WGPUCompareFunction_Undefined;  // undefined: no comparison
  uint16_t max_anisotropy = 1;
  Unsupported unsupported;
  WGPUSamplerDescriptor Raw() const;
};
zb::Result<SamplerDesc> ReadSamplerDesc(const Json& d);

struct QuerySetDesc {
  WGPUQueryType type = WGPUQueryType_Occlusion;
  std::optional<std::string> label;
  uint32_t count = 1;
  WGPUQuerySetDescriptor Raw() const;
};
zb::Result<QuerySetDesc> ReadQuerySetDesc(const Json& d);

struct BundleEncoderDesc {
  std::vector<WGPUTextureFormat> color_formats;  // undefined: no attachment at that index
  WGPUTextureFormat depth_stencil_format = WGPUTextureFormat_Undefined;
  bool depth_read_only = false;
  bool stencil_read_only = false;
  std::optional<std::string> label;
  uint32_t sample_count = 1;
  Unsupported unsupported;
  WGPURenderBundleEncoderDescriptor Raw() const;
};
zb::Result<BundleEncoderDesc> ReadBundleEncoderDesc(const Json& d);

zb::Result<BlasSlot> ReadBlasDesc(const Json& d);
TlasSlot ReadTlasDesc(const Json& d);

// A string as a quoted literal: backslash escapes for quotes, backslashes and control
// characters.
std::string QuotedLiteral(std::string_view text);

}  // namespace zantrel_host::wire
