// What the link policy and the browser arguments need to know about the characters of a text.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zantrel_host {

// The code points of well-formed UTF-8; none for anything else.
std::optional<std::vector<char32_t>> DecodeUtf8(std::string_view text);

// Unicode White_Space: tab to carriage return, space, U+0085, U+00A0, U+1680, U+2000 to U+200A,
// U+2028, U+2029, U+202F, U+205F, U+3000.
bool IsUnicodeSpace(char32_t c);

// The first `count` characters (code points) of `text`; ill-formed bytes count one each.
std::string FirstCharacters(std::string_view text, size_t count);

// `text` without leading and trailing Unicode white space.
std::string_view TrimUnicodeSpace(std::string_view text);

}  // namespace zantrel_host
