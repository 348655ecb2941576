// How the members of a page's object descriptor are read: every member by its exact key, a
// missing or mistyped member taken as absent unless its rule fails, and the decoders of the
// enumerated members with their "{name}: {value} ({reason})" texts. Names reach the
// implementation's values through the generated name tables, by name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "platform/gpu/webgpu_gen.h"
#include "webgpu/pipelines_gen.h"

namespace zantrel_host::wire {

using Json = nlohmann::ordered_json;

// The member `key` of `object`; null when the descriptor is not an object or lacks the key.
const Json* Member(const Json& object, std::string_view key);

// A JSON number that is a non-negative integer; none for anything else.
std::optional<uint64_t> WholeNumber(const Json* value);
uint64_t ReadU64(const Json& object, std::string_view key, uint64_t fallback);
// The low 32 (16) bits of a whole number.
uint32_t ReadU32(const Json& object, std::string_view key, uint32_t fallback);
std::optional<uint32_t> ReadOptionalU32(const Json& object, std::string_view key);
uint16_t ReadU16(const Json& object, std::string_view key, uint16_t fallback);
// Any JSON number, as a 32-bit float.
float ReadNumber(const Json& object, std::string_view key, float fallback);
bool ReadFlag(const Json& object, std::string_view key);
// A string that is not empty; none for an empty string or any other value.
std::optional<std::string> ReadLabel(const Json& object);
// A client id member: a whole number, 0 when absent. Wider than an id so that an id beyond the
// table reads as an empty entry, not as another id.
uint64_t ReadClientId(const Json& object, std::string_view key);

// A name the wire accepts, on the implementation's value; `supported` is false for a name this
// build has no value for (the creation then reports it as not supported).
template <typename T>
struct Decoded {
  T core{};
  bool supported = true;
  std::string name;
};

using TextureFormat = Decoded<WGPUTextureFormat>;

// Decoders: the value, or the text "{name}: {value} ({reason})".
zb::Result<TextureFormat> DecodeTextureFormat(const Json& value, std::string_view name);
zb::Result<WGPUTextureDimension> DecodeTextureDimension(const Json& value, std::string_view name);
zb::Result<WGPUTextureViewDimension> DecodeViewDimension(const Json& value,
                                                         std::string_view name);
zb::Result<WGPUTextureAspect> DecodeTextureAspect(const Json& value, std::string_view name);
zb::Result<WGPUMipmapFilterMode> DecodeMipmapFilter(const Json& value, std::string_view name);
zb::Result<WGPUCompareFunction> DecodeCompareFunction(const Json& value, std::string_view name);
// These two look the key up themselves: absent or null gives the default (clamp-to-edge,
// nearest).
zb::Result<Decoded<WGPUAddressMode>> DecodeAddressModeField(const Json& object,
                                                            std::string_view key);
zb::Result<WGPUFilterMode> DecodeFilterModeField(const Json& object, std::string_view key);
// Compares the text itself: "vertex format {text}".
zb::Result<zwebgpu::GPUVertexFormat> ParseVertexFormat(std::string_view text);

// An enumerated member: absent or null gives none (the member's default), anything else goes to
// the decoder under `name`.
template <typename T, typename Decoder>
zb::Result<std::optional<T>> ReadEnum(const Json& object, std::string_view key,
                                      std::string_view name, Decoder decode) {
  const Json* value = Member(object, key);
  if (value == nullptr || value->is_null()) return std::optional<T>();
  TRY_ASSIGN(T decoded, decode(*value, name));
  return std::optional<T>(std::move(decoded));
}

// `viewFormats`: the elements that decode as "viewFormat", in order; failures are left out.
std::vector<TextureFormat> ReadViewFormats(const Json* member);
// `size`: [w, h, d] or {width, height, depthOrArrayLayers}, each 1 unless a whole number.
WGPUExtent3D ReadExtent(const Json* member);

// The texts of names this build lacks, in the order met; the first one is reported.
struct Unsupported {
  std::optional<std::string> text;
  void Add(std::string message) {
    if (!text) text = std::move(message);
  }
};

// The label for the implementation: {NULL, WGPU_STRLEN} when absent.
WGPUStringView LabelView(const std::optional<std::string>& label);

}  // namespace zantrel_host::wire
