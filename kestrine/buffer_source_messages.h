// Texts of the byte ranges that writes and immediate data select from a script's data.
#pragma once

#include <string_view>

namespace kestrine::msg {

inline constexpr std::string_view kDataNotBufferSource =
    "data must be an ArrayBuffer, SharedArrayBuffer or ArrayBufferView";
inline constexpr std::string_view kDataOffsetOverflow = "data offset in bytes overflows a `u64`";
inline constexpr std::string_view kDataSizeOverflow = "data size in bytes overflows a `u64`";
inline constexpr std::string_view kDataEndOverflow = "data size + offset overflows a `u64`";
inline constexpr std::string_view kDataEndOutOfBounds = "data size + offset is out of bounds";
inline constexpr std::string_view kDataOffsetOutOfBounds = "data offset is out of bounds";
inline constexpr std::string_view kDataSizeNotMultipleOf4 =
    "content size in bytes is not a multiple of 4";

}  // namespace kestrine::msg
