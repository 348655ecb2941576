/*
 * Converts between JSON and the limits record by walking the rows of LimitRows, so both directions
 * share one set of names and one order. Reading starts from a default record, passes each value
 * through one helper and stops at the first failure, which replaces the whole result.
 */
#include "webgpu/limits_json.h"

#include <string>
#include <utility>

#include "base/messages.h"
#include "webgpu/messages.h"

namespace zwebgpu {
namespace {

zb::Status ReadField(LimitsRecord& limits, const LimitRow& row, zb::Json value) {
  uint64_t read = 0;
  if (row.wide()) {
    TRY_ASSIGN(read, zb::U64FromJson(std::move(value)));
  } else {
    TRY_ASSIGN(read, zb::U32FromJson(std::move(value)));
  }
  // Reached only after a successful read. The row's width chose the reader, so a 32-bit row is
  // never handed more than 4294967295.
  row.Set(limits, read);
  return zb::Ok();
}

}  // namespace

zb::Result<LimitsRecord> LimitsFromJson(zb::Json value) {
  LimitsRecord limits;
  if (value.is_object()) {
    for (const LimitRow& row : LimitRows()) {
      auto it = value.find(row.name);
      if (it == value.end()) continue;
      TRY(ReadField(limits, row, std::move(*it)));
    }
    return limits;
  }
  if (value.is_array()) {
    // This check also bounds the index into LimitRows below: 57 elements pass, 58 do not.
    if (value.size() > kLimitCount) {
      return zb::MakeError(zb::ErrorKind::kInvalidInput,
                           zb::msg::JsonInvalidLength(value.size(), kLimitCount));
    }
    for (size_t i = 0; i < value.size(); ++i) {
      TRY(ReadField(limits, LimitRows()[i], std::move(value[i])));
    }
    return limits;
  }
  return zb::MakeError(zb::ErrorKind::kInvalidInput,
                       zb::msg::JsonInvalidType(zb::JsonFoundText(value), msg::kLimitsRecord));
}

zb::Json LimitsToJson(const LimitsRecord& limits) {
  zb::Json object = zb::Json::object();
  for (const LimitRow& row : LimitRows()) object[std::string(row.name)] = row.Get(limits);
  return object;
}

}  // namespace zwebgpu
