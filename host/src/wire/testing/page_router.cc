/*
 * Turns one text message from a page into a call on the wire: a number becomes a decode target,
 * and an object is dispatched on its string field `t`. The result tells only whether the message
 * was recognised, so a failed buffer share is printed and still returns true.
 */
#include "host/src/wire/testing/page_router.h"

#include <cmath>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "platform/clock/clock.h"

namespace zantrel_host::wire::testing {

bool PageRouter::Route(std::string_view text) {
  using Json = nlohmann::ordered_json;
  const Json message = Json::parse(text, nullptr, false);
  if (message.is_number()) {
    const double total = message.get<double>();
    // NaN is not <= 0, so the finiteness test is what sends it to 0. The narrowing keeps the low
    // 32 bits: 4294967301.5 becomes 5.
    const uint32_t target = total <= 0 || !std::isfinite(total)
                                ? 0
                                : static_cast<uint32_t>(static_cast<uint64_t>(std::floor(total)));
    wire_.Decode(target, zplatform::QpcNow());
    return true;
  }
  if (!message.is_object() || !message.contains("t") || !message["t"].is_string()) return false;
  const std::string type = message["t"].get<std::string>();
  if (type == "hello") {
    if (zb::Status shared = wire_.ShareBuffer(); !shared.ok()) {
      std::fprintf(stderr, "[host] wire: %s\n", shared.error().message.c_str());
    }
  } else if (type == "adapter") {
    const Json& preference = message.contains("powerPreference") ? message["powerPreference"] : Json();
    wire_.request_adapter(message.contains("k") ? message["k"] : Json(),
                          preference.is_string() ? preference.get<std::string>() : std::string());
  } else if (type == "device") {
    wire_.request_device(message.contains("k") ? message["k"] : Json(), message);
  } else {
    return false;
  }
  return true;
}

}  // namespace zantrel_host::wire::testing
