// host.json, the one settings file of the data folder: reading it, the window section, and
// replacing it atomically. Members this host does not know stay as they are, in their place.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/json_helpers.h"

namespace zantrel_host {

struct HostJson {
  std::filesystem::path path;
  zb::Json content = zb::Json::object();  // always an object; members keep their order
};

enum class SavedWindowMode : uint8_t { kWindowed = 0, kBorderless = 1, kExclusive = 2 };

// The window section of host.json, as read or as to be written.
struct WindowPrefs {
  SavedWindowMode mode = SavedWindowMode::kBorderless;
  struct Size {
    uint32_t width = 0, height = 0;
    bool operator==(const Size&) const = default;
  };
  struct Position {
    int32_t x = 0, y = 0;
    bool operator==(const Position&) const = default;
  };
  std::optional<Size> exclusive_mode;
  std::optional<Position> position;
  std::optional<Size> size;
  bool operator==(const WindowPrefs&) const = default;
};

// The data folder's host.json. Never fails: a missing or unreadable file, text that is not UTF-8
// or not JSON (only white space may follow the value), or a value that is not an object all give
// an empty object.
HostJson ReadHostJson(const std::filesystem::path& data_folder);

// The member "window": none when it is missing; an unusable section or member gives the
// defaults (borderless, nothing known).
std::optional<WindowPrefs> ParseWindowPrefs(const HostJson& host);

// The section as written: "mode", "fullscreen", then "vm", "x"/"y" and "w"/"h" when known.
zb::Json WindowSection(const WindowPrefs& prefs);

// Replaces the file atomically: the whole text goes to host.json.tmp, which is synced and renamed
// over host.json, and the folder is synced. False when any step fails, or when the content cannot
// be serialised (a string that is not UTF-8); then host.json is untouched.
bool WriteHostJson(const HostJson& host);

}  // namespace zantrel_host
