#include "platform/browser/json_text.h"

#include <cctype>
#include <optional>

namespace zplatform::browser {
namespace {

// The 16-bit value of a \uXXXX escape starting at `at` (the backslash), if there is one.
std::optional<unsigned> EscapeAt(const std::string& s, size_t at) {
  if (at + 6 > s.size() || s[at] != '\\' || s[at + 1] != 'u') return std::nullopt;
  unsigned value = 0;
  for (size_t i = at + 2; i < at + 6; ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (!std::isxdigit(c)) return std::nullopt;
    value = value * 16 + (std::isdigit(c) ? c - '0' : (std::tolower(c) - 'a' + 10));
  }
  return value;
}

bool IsHigh(unsigned v) { return v >= 0xD800 && v <= 0xDBFF; }
bool IsLow(unsigned v) { return v >= 0xDC00 && v <= 0xDFFF; }

}  // namespace

void ReplaceLoneSurrogates(std::string& json) {
  bool in_string = false;
  for (size_t i = 0; i < json.size(); ++i) {
    const char c = json[i];
    if (!in_string) {
      if (c == '"') in_string = true;
      continue;
    }
    if (c == '"') {
      in_string = false;
      continue;
    }
    if (c != '\\') continue;
    const auto value = EscapeAt(json, i);
    if (!value) {
      ++i;  // an escape of one character: skip what it escapes
      continue;
    }
    if (IsHigh(*value)) {
      const auto next = EscapeAt(json, i + 6);
      if (next && IsLow(*next)) {
        i += 11;
        continue;
      }
      json.replace(i + 2, 4, "FFFD");
    } else if (IsLow(*value)) {
      json.replace(i + 2, 4, "FFFD");
    }
    i += 5;
  }
}

}  // namespace zplatform::browser
