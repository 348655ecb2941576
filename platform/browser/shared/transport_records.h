// What travels in the transport's binary frames, both ways: a sequence of records, each
//   kind (u32) | argument (u32) | length in bytes (u32) | payload, padded to whole words
// little-endian. One frame may carry many records; a record never spans frames.
//
// Host -> page:  kBytes (argument: byte offset), kWord (argument: word index, payload: value),
//                kText (a web message), kHeader (the header's words for a new document).
// Page -> host:  kRing (argument: the page's running word total before these words, payload:
//                the ring words written since), kWord (a page-owned word), kText (a web message).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zplatform::browser::shared {

enum class RecordKind : uint32_t { kBytes = 1, kWord = 2, kText = 3, kHeader = 4, kRing = 5 };

struct Record {
  RecordKind kind;
  uint32_t argument;
  std::span<const std::byte> payload;  // into the frame
};

inline constexpr size_t kRecordHead = 12;

void AppendRecord(std::string& out, RecordKind kind, uint32_t argument,
                  std::span<const std::byte> payload);
void AppendWordRecord(std::string& out, uint32_t index, uint32_t value);

// Splits a frame into records; false when the frame is malformed (a short head, a length past the
// end, an unknown kind).
bool ParseRecords(std::span<const std::byte> frame, std::vector<Record>& out);

inline std::span<const std::byte> AsBytes(std::string_view s) {
  return {reinterpret_cast<const std::byte*>(s.data()), s.size()};
}

}  // namespace zplatform::browser::shared
