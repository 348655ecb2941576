// Reading members of the page's JSON descriptors: a member that is absent, null or of the wrong
// type takes its default; enumerated members go through a decoder that names what it expected.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "platform/gpu/webgpu_gen.h"

namespace zantrel_host::wire {

using Json = nlohmann::ordered_json;

// The member, or null when `object` is not an object or lacks the key.
const Json* Member(const Json& object, std::string_view key);
// Absent or JSON null.
bool IsAbsent(const Json* value);

// A JSON number that is a non-negative integer below 2^64.
std::optional<uint64_t> WholeNumber(const Json* value);
// A JSON number that is an integer of either sign, within 64 bits.
std::optional<int64_t> Integer(const Json* value);
std::optional<double> Number(const Json* value);
std::optional<bool> Flag(const Json* value);
// A JSON string that is not empty.
std::optional<std::string> Label(const Json& descriptor);

// "{name}: {value} ({reason})" for a member that its decoder refused.
zb::Error DecodeFailure(std::string_view name, const Json& value, std::string_view reason);

// A string among `names` (exact), as its index; else the decoder's failure under `name`.
zb::Result<size_t> DecodeName(const Json& value, std::string_view name,
                              std::span<const std::string_view> names);

// A texture format name; a required member that is absent reads as null and fails.
zb::Result<WGPUTextureFormat> DecodeTextureFormat(const Json* value, std::string_view name);

}  // namespace zantrel_host::wire
