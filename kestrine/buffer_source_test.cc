// The byte ranges of writes and immediate data: offsets and sizes in elements, and the order of
// the checks.
#include "kestrine/buffer_source.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace kestrine {
namespace {

// One SelectBytes call with its expected outcome; when error is set, first and selected are not
// looked at.
struct Case {
  const char* name;
  size_t length;
  uint64_t element_size;
  uint64_t offset;
  std::optional<uint64_t> size;
  // The selected range (first byte, length), or the error's message.
  size_t first;
  size_t selected;
  const char* error;
};

// Rows that break two rules at once show which check runs first: 15 + 3 = 18 passes the end of 16
// bytes and 3 is no multiple of 4, yet the bounds text is expected. For a success, offset 2 of
// 4-byte elements starts at byte 8 and leaves 32 - 8 = 24.
TEST(BufferSourceTest, SelectsBytesInOrderOfChecks) {
  const Case cases[] = {
      {"u32 x8 from 2", 32, 4, 2, std::nullopt, 8, 24, nullptr},
      {"u32 x4 offset 1 size 2", 16, 4, 1, 2, 4, 8, nullptr},
      {"f64 offset 1 size 1", 16, 8, 1, 1, 8, 8, nullptr},
      {"u8 x6 whole", 6, 1, 0, std::nullopt, 0, 0, "content size in bytes is not a multiple of 4"},
      {"16 bytes offset 17", 16, 1, 17, std::nullopt, 0, 0, "data offset is out of bounds"},
      {"16 bytes offset 8 size 12", 16, 1, 8, 12, 0, 0, "data size + offset is out of bounds"},
      {"offset overflows", 16, 8, uint64_t{1} << 62, std::nullopt, 0, 0,
       "data offset in bytes overflows a `u64`"},
      {"size overflows", 16, 8, 0, uint64_t{1} << 62, 0, 0,
       "data size in bytes overflows a `u64`"},
      {"end overflows", 16, 1, UINT64_MAX - 3, 8, 0, 0, "data size + offset overflows a `u64`"},
      // An overflow is found before a bounds error, a bounds error before the multiple of 4.
      {"bounds before multiple", 16, 1, 15, 3, 0, 0, "data size + offset is out of bounds"},
      {"empty", 0, 1, 0, std::nullopt, 0, 0, nullptr},
      {"offset at the end", 16, 4, 4, std::nullopt, 16, 0, nullptr},
  };
  // Must hold at least the longest row, 32 bytes. The contents do not matter, as only addresses
  // and lengths are compared.
  std::array<uint8_t, 64> storage{};
  for (const Case& c : cases) {
    std::span<const uint8_t> bytes(storage.data(), c.length);
    ByteRange range = SelectBytes(bytes, c.element_size, c.offset, c.size);
    if (c.error != nullptr) {
      const auto* error = std::get_if<zrt::OpError>(&range);
      ASSERT_NE(error, nullptr) << c.name;
      EXPECT_EQ(error->message, c.error) << c.name;
      // Either name is enough, so the row does not depend on the exact form of class_name.
      EXPECT_EQ(error->class_name.find("OperationError") != std::string::npos ||
                    error->class_name.find("DOMException") != std::string::npos,
                true)
          << c.name << ": " << error->class_name;
      // The variant holds an error here, so the span checks below would fail.
      continue;
    }
    const auto* selected = std::get_if<std::span<const uint8_t>>(&range);
    ASSERT_NE(selected, nullptr) << c.name;
    EXPECT_EQ(selected->size(), c.selected) << c.name;
    // An empty selection is a default span that does not point into storage, so its start is not
    // compared: the row with its offset at the end lists 16 but gets no such address.
    if (c.selected > 0) EXPECT_EQ(selected->data(), storage.data() + c.first) << c.name;
  }
}

}  // namespace
}  // namespace kestrine
