#include "host/src/wire/layout.h"

#include <cinttypes>
#include <cstdio>

namespace zantrel_host::wire {

std::string SharedBufferJson(const WireLayout& layout) {
  // Numbers only: printed directly, as every hello posts it.
  char text[160];
  std::snprintf(text, sizeof text,
                R"({"wire":1,"ring":%)" PRIu64 R"(,"ringBytes":%)" PRIu64 R"(,"reply":%)" PRIu64
                R"(,"replyBytes":%)" PRIu64 "}",
                kRingStart * 4, layout.ring_bytes, layout.reply_offset(), kReplyBytes);
  return text;
}

}  // namespace zantrel_host::wire
