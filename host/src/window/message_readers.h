// How the host reads the members of a page's message: a member that is missing or of another type
// gives the default, so a page's mistake never fails a handler.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zantrel_host {

using MessageJson = nlohmann::ordered_json;

// The member, or null when `message` is no object or lacks it.
inline const MessageJson& MemberOf(const MessageJson& message, std::string_view name) {
  static const MessageJson kNull;
  if (!message.is_object()) return kNull;
  const auto it = message.find(name);
  return it == message.end() ? kNull : *it;
}

// A request token k: a non-negative integer, else 0.
inline uint64_t TokenOf(const MessageJson& message, std::string_view name = "k") {
  const MessageJson& value = MemberOf(message, name);
  if (value.is_number_unsigned()) return value.get<uint64_t>();
  return 0;
}

// A string member, else empty.
inline std::string TextOf(const MessageJson& message, std::string_view name) {
  const MessageJson& value = MemberOf(message, name);
  return value.is_string() ? value.get<std::string>() : std::string();
}

// A true / false member, else false.
inline bool FlagOf(const MessageJson& message, std::string_view name) {
  const MessageJson& value = MemberOf(message, name);
  return value.is_boolean() && value.get<bool>();
}

// A message text as JSON; a text that does not parse is null.
inline MessageJson ParseMessage(std::string_view text) {
  MessageJson value = MessageJson::parse(text, nullptr, false);
  if (value.is_discarded()) return nullptr;
  return value;
}

// Compact text for a post or a line; text the page sent that is not UTF-8 is repaired, never
// thrown over.
inline std::string MessageText(const MessageJson& value, int indent = -1) {
  return value.dump(indent, ' ', false, MessageJson::error_handler_t::replace);
}

}  // namespace zantrel_host
