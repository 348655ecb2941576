// The one bounds-checked reader for untrusted bytes (files, the wire, IPC): every read checks the
// remaining length and returns a Result, so no caller does pointer arithmetic on such data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>

#include "base/result.h"

namespace zb {

class ByteReader {
 public:
  explicit ByteReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  size_t remaining() const { return bytes_.size() - offset_; }
  bool at_end() const { return remaining() == 0; }

  // The next out.size() bytes, copied into `out`.
  [[nodiscard]] Status ReadInto(std::span<uint8_t> out) {
    if (out.size() > remaining()) return Short(out.size());
    std::memcpy(out.data(), bytes_.data() + offset_, out.size());
    offset_ += out.size();
    return Ok();
  }

  // The next `n` bytes as a view into the input.
  [[nodiscard]] Result<std::span<const uint8_t>> Take(size_t n) {
    if (n > remaining()) return Short(n);
    auto out = bytes_.subspan(offset_, n);
    offset_ += n;
    return out;
  }

 private:
  Error Short(size_t wanted) const {
    return MakeError(ErrorKind::kInvalidInput,
                     "short input: " + std::to_string(wanted) + " bytes wanted at offset " +
                         std::to_string(offset_) + ", " + std::to_string(remaining()) + " left");
  }

  std::span<const uint8_t> bytes_;
  size_t offset_ = 0;
};

}  // namespace zb
