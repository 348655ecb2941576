// Base64 (standard alphabet, padded) of the signature records that feeds carry.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zupdate {

std::string Base64Encode(std::span<const uint8_t> bytes);

// Only the canonical form decodes: no whitespace, padding exactly where it belongs and unused
// bits zero, so one record has one text.
std::optional<std::vector<uint8_t>> Base64Decode(std::string_view text);

}  // namespace zupdate
