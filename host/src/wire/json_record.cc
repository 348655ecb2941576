/*
 * Turns a record's text into a JSON value in a fixed order: the text is copied out, its nesting is
 * measured in one pass without recursion, and only then is it parsed. Parser exceptions end here
 * and become error results.
 */
#include "host/src/wire/json_record.h"

#include <string>

#include "host/src/wire/messages.h"

namespace zantrel_host::wire {
namespace {

zb::Error JsonError(std::string message) {
  return zb::MakeError(zb::ErrorKind::kInvalidInput, std::move(message));
}

}  // namespace

zb::Status CheckJsonDepth(std::string_view text) {
  size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      // The byte after a backslash is skipped, so an escaped quote does not end the string and
      // brackets behind it stay uncounted.
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '[':
      case '{':
        // The 64th open bracket still passes; the 65th is refused with its byte offset.
        if (++depth > kMaxJsonDepth) return JsonError(msg::JsonTooDeep(depth, i));
        break;
      case ']':
      case '}':
        // A stray closer leaves the unsigned depth at 0 instead of wrapping it; such text is left
        // for the parser to reject.
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return zb::Ok();
}

zb::Result<Json> ReadJsonRecord(const RecordReader& record) {
  TRY_ASSIGN(const uint32_t byte_count, record.Word(2));
  TRY_ASSIGN(std::string text, record.Bytes(3, byte_count));
  TRY(CheckJsonDepth(text));
  try {
    return Json::parse(text);
  } catch (const Json::exception& error) {
    return JsonError(msg::JsonParse(error.what()));
  }
}

}  // namespace zantrel_host::wire
