// Helpers shared by the shell, the page wire, the page hosting and the vendor bindings: copying
// and filling JSON values with key order kept, strict typed readers, the small JSON arrays of the
// window-state and memory reports, UTF-16 to text, and collecting loops over JSON arrays and
// display modes. All are pure functions of their inputs.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace zb {

using Json = nlohmann::ordered_json;

struct Rect {
  double x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Rect&) const = default;
};

struct SizePair {
  uint32_t width = 0, height = 0;
  bool operator==(const SizePair&) const = default;
};

struct MemoryRow {
  std::string label;
  uint64_t bytes = 0;
  uint32_t count = 0;
};

struct NamedHandle {
  const void* handle = nullptr;
  std::string name;
  bool operator==(const NamedHandle&) const = default;
};

// One display mode of a monitor.
struct VideoMode {
  uint32_t width = 0, height = 0;
  uint32_t refresh_millihertz = 0;
  uint16_t bit_depth = 0;
  int native_index = -1;  // the mode's position in the platform's list of the monitor's modes
  bool operator==(const VideoMode&) const = default;
};

// An independent copy; a non-finite float becomes null, since JSON text cannot carry it.
Json JsonValueClone(const Json& value);

// Sets `key` in `object` (an object, or null which becomes one). An existing key keeps its
// position and its old value is returned; a new key is appended, so keys serialise in
// first-insertion order.
std::optional<Json> JsonMapInsert(Json& object, std::string_view key, Json value);

// What a value is, for the readers' error texts: the kind and, for scalars, the value
// ("integer -1", "float 2.0", "string \"x\"", "array").
std::string JsonFoundText(const Json& v);

// Strict readers: a float never passes for an integer, not even 1.0. The error is an
// invalid-type or invalid-value text naming what was found.
Result<std::string> StringFromJson(Json value);
Result<uint32_t> U32FromJson(Json value);
Result<uint64_t> U64FromJson(Json value);

// Decodes UTF-16 code units and appends them as UTF-8; unpaired surrogates become U+FFFD.
void StringPushUtf16Lossy(std::string& out, std::span<const uint16_t> units);

// An array whose first four elements are numbers gives (x, y, width, height); else none.
std::optional<Rect> ReadRect(const Json& value);
std::vector<Rect> CollectRects(std::span<const Json> values);

// The non-negative integers among `values`, in order.
std::vector<uint64_t> CollectJsonU64s(std::span<const Json> values);

// The sizes of the modes at least 1024 pixels wide, in order.
std::vector<SizePair> CollectLargeModes(std::vector<VideoMode> modes);

// [[width, height], ...].
Json SizePairsToJson(std::span<const SizePair> pairs);

std::string ReplaceByte(std::string_view bytes, char from, char to);

// [label, whole MiB (rounded down), count] for each of the first `n` rows.
std::vector<Json> MemoryRowsToJson(std::span<const MemoryRow> rows, size_t n);

// (handle, name) for each position in [begin, end) that both arrays have; a null name pointer
// gives the empty string, invalid UTF-8 is repaired.
std::vector<NamedHandle> CollectNamedHandles(std::span<const void* const> handles,
                                             std::span<const char* const> names, size_t begin,
                                             size_t end);

// Among the modes of exactly width x height, the one with the greatest (refresh, bit depth); the
// later of two equal modes wins.
std::optional<VideoMode> BestVideoMode(std::vector<VideoMode> modes, uint32_t width,
                                       uint32_t height);

}  // namespace zb
