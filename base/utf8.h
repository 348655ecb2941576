// UTF-8 checks and repairs for text that arrives as raw bytes (command-line arguments, environment
// values, C strings from vendor libraries).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zb {

// True when `bytes` is well-formed UTF-8 (no overlong forms, no surrogates, nothing above
// U+10FFFF).
bool IsUtf8(std::string_view bytes);

// `bytes` with every maximal ill-formed subsequence replaced by U+FFFD.
std::string Utf8Lossy(std::string_view bytes);

// Appends the UTF-8 form of one code point (which must be a scalar value).
void AppendUtf8(std::string& out, char32_t code_point);

}  // namespace zb
