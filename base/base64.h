// Base64 (standard alphabet, padded): protocol payloads (response bodies, screencast frames) and
// the signature records that update feeds carry.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zb {

std::string Base64Encode(std::span<const uint8_t> bytes);
std::string Base64Encode(std::string_view bytes);

// Lenient, for payloads a peer encoded: reads up to the first "=", ignores how the text is
// padded; none only for a character outside the alphabet.
std::optional<std::string> Base64Decode(std::string_view text);

// Only the canonical form decodes: no whitespace, padding exactly where it belongs and unused
// bits zero, so one record has one text (what a signature covers must not have two spellings).
std::optional<std::vector<uint8_t>> Base64DecodeCanonical(std::string_view text);

}  // namespace zb
