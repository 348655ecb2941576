#include "host/src/wire/layout.h"

#include <nlohmann/json.hpp>

namespace zantrel_host::wire {

std::string SharedBufferJson(const WireLayout& layout) {
  nlohmann::ordered_json data;
  data["wire"] = 1;
  data["ring"] = kRingStart * 4;
  data["ringBytes"] = layout.ring_bytes;
  data["reply"] = layout.reply_offset();
  data["replyBytes"] = kReplyBytes;
  return data.dump();
}

}  // namespace zantrel_host::wire
