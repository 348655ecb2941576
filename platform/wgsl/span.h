// A byte range of a WGSL text.
#pragma once

#include <cstdint>
#include <string_view>

namespace zplatform::wgsl {

struct Span {
  uint32_t offset = 0;  // bytes from the start of the text
  uint32_t length = 0;  // bytes
  uint32_t end() const { return offset + length; }
  std::string_view In(std::string_view text) const { return text.substr(offset, length); }
  friend bool operator==(const Span&, const Span&) = default;
};

}  // namespace zplatform::wgsl
