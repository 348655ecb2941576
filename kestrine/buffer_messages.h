// The texts of the buffer family.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kestrine::msg {

// createBuffer with mappedAtCreation: a RangeError.
inline constexpr std::string_view kMappedAtCreationSize =
    "The size of a buffer that is mapped at creation must be a multiple of 4";

// getMappedRange refused by the implementation, which gives no text of its own; an
// OperationError.
inline constexpr std::string_view kBufferNotMapped = "buffer is not mapped";
inline std::string MappedRangeRefused(uint64_t offset, uint64_t size) {
  return "range of " + std::to_string(size) + " bytes at offset " + std::to_string(offset) +
         " is not a valid part of the buffer's mapping";
}

}  // namespace kestrine::msg
