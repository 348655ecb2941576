// JSON records: words a, b, the text's byte count, then the UTF-8 text filled to whole words.
#pragma once

#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "host/src/wire/record_reader.h"

namespace zantrel_host::wire {

using Json = nlohmann::ordered_json;

// Deeper texts are refused before parsing: measured, a 2 MB "[[[…]]]" parses, then crashes the
// process when the value is copied or printed (both recurse).
inline constexpr size_t kMaxJsonDepth = 64;

// The deepest nesting of arrays and objects in `text` (strings skipped); the first byte that
// goes beyond kMaxJsonDepth is reported.
zb::Status CheckJsonDepth(std::string_view text);

// The record's text (its byte count in payload word 2, the text from payload word 3 on) copied
// out and parsed with key order kept. Errors: the overrun text when the count reaches past the
// record, "wire json: " and the parser's message or the depth.
zb::Result<Json> ReadJsonRecord(const RecordReader& record);

}  // namespace zantrel_host::wire
