/*
 * Turns records into the bytes of a binary frame and back. The two append functions add a record
 * to the end of a string, so several calls build up one frame, and ParseRecords walks such a frame
 * from head to head. Numbers are put together byte by byte, so the layout is the same on any
 * machine.
 */
#include "platform/browser/shared/transport_records.h"

#include <cstring>

namespace zplatform::browser::shared {
namespace {

void AppendU32(std::string& out, uint32_t v) {
  const char b[4] = {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                     static_cast<char>(v >> 24)};
  out.append(b, 4);
}

uint32_t ReadU32(const std::byte* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

void AppendRecord(std::string& out, RecordKind kind, uint32_t argument,
                  std::span<const std::byte> payload) {
  AppendU32(out, static_cast<uint32_t>(kind));
  AppendU32(out, argument);
  AppendU32(out, static_cast<uint32_t>(payload.size()));
  out.append(reinterpret_cast<const char*>(payload.data()), payload.size());
  // The outer remainder turns a pad of 4 into 0: a 5-byte payload gets 3 zero bytes, an 8-byte one
  // none.
  out.append((4 - payload.size() % 4) % 4, '\0');
}

void AppendWordRecord(std::string& out, uint32_t index, uint32_t value) {
  AppendU32(out, static_cast<uint32_t>(RecordKind::kWord));
  AppendU32(out, index);
  AppendU32(out, 4);
  AppendU32(out, value);
}

// The records point into `frame`, so its bytes must outlive them. Records found before a malformed
// one stay in `out`; an empty frame gives true and adds nothing.
bool ParseRecords(std::span<const std::byte> frame, std::vector<Record>& out) {
  size_t pos = 0;
  while (pos < frame.size()) {
    if (frame.size() - pos < kRecordHead) return false;
    const uint32_t kind = ReadU32(frame.data() + pos);
    const uint32_t argument = ReadU32(frame.data() + pos + 4);
    const uint64_t length = ReadU32(frame.data() + pos + 8);
    // In 64 bits, adding 3 to a length near the 32-bit limit cannot wrap to a small number and
    // slip past the check below.
    const uint64_t padded = (length + 3) / 4 * 4;
    if (kind < 1 || kind > 5 || padded > frame.size() - pos - kRecordHead) return false;
    out.push_back(Record{static_cast<RecordKind>(kind), argument,
                         frame.subspan(pos + kRecordHead, static_cast<size_t>(length))});
    pos += kRecordHead + static_cast<size_t>(padded);
  }
  return true;
}

}  // namespace zplatform::browser::shared
