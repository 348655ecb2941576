/*
 * Turns loosely typed JSON values, UTF-16 units and plain arrays into checked C++ values, and
 * sizes and memory rows back into small JSON arrays. The integer readers ask the two sign
 * predicates about a value and then choose between the number, an invalid-value error for an
 * integer out of range and an invalid-type error for the rest. Both error makers describe the
 * value through the same text function. The collecting loops over JSON instead skip elements that
 * do not fit.
 */
#include "base/json_helpers.h"

#include <algorithm>
#include <cmath>

#include "base/messages.h"
#include "base/utf8.h"

namespace zb {
namespace {

// nlohmann keeps a non-negative integer built from a signed C++ value as number_integer, so
// "non-negative integer" is a question about the value, not only the stored kind.
bool IsNonNegativeInteger(const Json& v) {
  // is_number_integer() holds for unsigned values too, so this test comes first:
  // 18446744073709551615 read as int64_t would turn negative and be refused.
  if (v.is_number_unsigned()) return true;
  return v.is_number_integer() && v.get<int64_t>() >= 0;
}

bool IsNegativeInteger(const Json& v) {
  return v.is_number_integer() && !v.is_number_unsigned() && v.get<int64_t>() < 0;
}

}  // namespace

std::string JsonFoundText(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return std::string("boolean ") + (v.get<bool>() ? "true" : "false");
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "integer " + v.dump();
    case Json::value_t::number_float: {
      const double d = v.get<double>();
      // dump() writes a non-finite number as null, which would hide what was found, so it is
      // formatted separately.
      if (!std::isfinite(d)) return "float " + std::to_string(d);
      std::string text = v.dump();
      // A float's text must not read like an integer, so one with neither point nor exponent gets
      // ".0".
      if (text.find_first_of(".eE") == std::string::npos) text += ".0";
      return "float " + text;
    }
    case Json::value_t::string:
      return "string " + v.dump();
    case Json::value_t::array:
      return "array";
    case Json::value_t::object:
      return "object";
    case Json::value_t::binary:
      return "binary";
    case Json::value_t::discarded:
      return "discarded";
  }
  return "value";
}

namespace {

Error InvalidType(const Json& v, std::string_view expected) {
  return MakeError(ErrorKind::kInvalidInput, msg::JsonInvalidType(JsonFoundText(v), expected));
}

Error InvalidValue(const Json& v, std::string_view expected) {
  return MakeError(ErrorKind::kInvalidInput, msg::JsonInvalidValue(JsonFoundText(v), expected));
}

}  // namespace

Json JsonValueClone(const Json& value) {
  switch (value.type()) {
    case Json::value_t::number_float: {
      const double d = value.get<double>();
      return std::isfinite(d) ? Json(d) : Json(nullptr);
    }
    case Json::value_t::array: {
      Json out = Json::array();
      // Json has no reserve of its own, so room is made through the underlying array.
      auto& items = out.get_ref<Json::array_t&>();
      items.reserve(value.size());
      for (const auto& item : value) items.push_back(JsonValueClone(item));
      return out;
    }
    case Json::value_t::object: {
      Json out = Json::object();
      // items() walks an ordered_json in insertion order, and emplacing in that order preserves
      // it.
      for (const auto& [key, item] : value.items()) out.emplace(key, JsonValueClone(item));
      return out;
    }
    default:
      return value;  // null, bool, integers of either sign, string, binary
  }
}

std::optional<Json> JsonMapInsert(Json& object, std::string_view key, Json value) {
  if (object.is_null()) object = Json::object();
  auto& map = object.get_ref<Json::object_t&>();  // any other kind is a caller bug: it throws
  auto it = map.find(std::string(key));
  // Assigning through the iterator leaves the entry in its place; erasing and inserting again
  // would move the key to the end.
  if (it != map.end()) return std::exchange(it->second, std::move(value));
  map.emplace(std::string(key), std::move(value));
  return std::nullopt;
}

Result<std::string> StringFromJson(Json value) {
  if (!value.is_string()) return InvalidType(value, "a string");
  // `value` is this function's own copy, so its string can be moved out.
  return std::move(value.get_ref<std::string&>());
}

Result<uint32_t> U32FromJson(Json value) {
  if (IsNonNegativeInteger(value)) {
    const uint64_t v = value.get<uint64_t>();
    // Checked before the cast, which would wrap 4294967296 to 0.
    if (v > UINT32_MAX) return InvalidValue(value, "u32");
    return static_cast<uint32_t>(v);
  }
  if (IsNegativeInteger(value)) return InvalidValue(value, "u32");
  return InvalidType(value, "u32");
}

Result<uint64_t> U64FromJson(Json value) {
  // A non-negative integer held by Json fits uint64_t, so unlike the 32-bit reader this one needs
  // no upper bound.
  if (IsNonNegativeInteger(value)) return value.get<uint64_t>();
  if (IsNegativeInteger(value)) return InvalidValue(value, "u64");
  return InvalidType(value, "u64");
}

void StringPushUtf16Lossy(std::string& out, std::span<const uint16_t> units) {
  for (size_t i = 0; i < units.size(); ++i) {
    const char32_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
        // Each surrogate carries 10 bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
        // 0x1F600. The low half is then skipped, or it would be decoded again as a lone surrogate.
        AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00));
        ++i;
      } else {
        AppendUtf8(out, 0xFFFD);  // the next unit is decoded on its own
      }
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      AppendUtf8(out, 0xFFFD);
    } else {
      AppendUtf8(out, u);
    }
  }
}

std::optional<Rect> ReadRect(const Json& value) {
  if (!value.is_array() || value.size() < 4) return std::nullopt;
  double v[4];
  for (size_t i = 0; i < 4; ++i) {
    if (!value[i].is_number()) return std::nullopt;
    // Integers are accepted and converted to double, so those beyond 2^53 may be rounded.
    v[i] = value[i].get<double>();
  }
  return Rect{v[0], v[1], v[2], v[3]};
}

std::vector<Rect> CollectRects(std::span<const Json> values) {
  std::vector<Rect> out;
  for (const auto& value : values) {
    if (auto rect = ReadRect(value)) out.push_back(*rect);
  }
  return out;
}

std::vector<uint64_t> CollectJsonU64s(std::span<const Json> values) {
  std::vector<uint64_t> out;
  for (const auto& value : values) {
    if (IsNonNegativeInteger(value)) out.push_back(value.get<uint64_t>());
  }
  return out;
}

std::vector<SizePair> CollectLargeModes(std::vector<VideoMode> modes) {
  std::vector<SizePair> out;
  for (const auto& mode : modes) {
    if (mode.width >= 1024) out.push_back({mode.width, mode.height});
  }
  return out;
}

Json SizePairsToJson(std::span<const SizePair> pairs) {
  Json out = Json::array();
  for (const auto& p : pairs) out.push_back(Json::array({p.width, p.height}));
  return out;
}

std::string ReplaceByte(std::string_view bytes, char from, char to) {
  std::string out(bytes);
  std::replace(out.begin(), out.end(), from, to);
  return out;
}

std::vector<Json> MemoryRowsToJson(std::span<const MemoryRow> rows, size_t n) {
  std::vector<Json> out;
  const size_t count = std::min(n, rows.size());
  out.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    // Shifting by 20 divides by 1048576 and drops the remainder: 1048575 bytes give 0, 1048576
    // give 1.
    out.push_back(Json::array({rows[i].label, rows[i].bytes >> 20, rows[i].count}));
  }
  return out;
}

std::vector<NamedHandle> CollectNamedHandles(std::span<const void* const> handles,
                                             std::span<const char* const> names, size_t begin,
                                             size_t end) {
  std::vector<NamedHandle> out;
  // Clamping `end` to both lengths keeps the two subscripts in range; a `begin` at or past it
  // leaves the loop empty.
  end = std::min({end, handles.size(), names.size()});
  for (size_t i = begin; i < end; ++i) {
    out.push_back({handles[i], names[i] ? Utf8Lossy(names[i]) : std::string()});
  }
  return out;
}

std::optional<VideoMode> BestVideoMode(std::vector<VideoMode> modes, uint32_t width,
                                       uint32_t height) {
  std::optional<VideoMode> best;
  for (const auto& mode : modes) {
    if (mode.width != width || mode.height != height) continue;
    // Pairs compare refresh first and depth only when refresh is equal: (60000, 32) beats (60000,
    // 16), and (144000, 8) beats both. Using >= rather than > lets a later equal mode replace the
    // earlier one.
    if (!best || std::pair(mode.refresh_millihertz, mode.bit_depth) >=
                     std::pair(best->refresh_millihertz, best->bit_depth)) {
      best = mode;
    }
  }
  return best;
}

}  // namespace zb
