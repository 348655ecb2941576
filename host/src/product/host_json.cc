/*
 * Loads the settings file into a JSON object, converts its window section to and from WindowPrefs,
 * and replaces the file on disk. ReadHostJson yields the path and content that ParseWindowPrefs
 * and WriteHostJson take. Putting the result of WindowSection into the content is left to the
 * caller, which is how unrelated members survive a save.
 */
#include "host/src/product/host_json.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <limits>

#include "base/utf8.h"

namespace zantrel_host {
namespace {

constexpr const char* kFileName = "host.json";

// Gives null both for a missing key and for a value that is not an object. The helpers below
// accept null, so lookups need no checks between them. The pointer refers into `object` and must
// not outlive it.
const zb::Json* Member(const zb::Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// A non-negative integer that fits 32 bits and is at least `min`.
std::optional<uint32_t> U32AtLeast(const zb::Json* value, uint64_t min) {
  // A number written with a fraction is refused even when it is whole: 1920.0 is not an integer
  // here.
  if (value == nullptr || !value->is_number_integer()) return std::nullopt;
  if (value->is_number_unsigned()) {
    const uint64_t v = value->get<uint64_t>();
    if (v < min || v > std::numeric_limits<uint32_t>::max()) return std::nullopt;
    return static_cast<uint32_t>(v);
  }
  // The parser stores non-negative integers as unsigned, but a value set from a signed integer in
  // code arrives here.
  const int64_t v = value->get<int64_t>();
  if (v < 0 || static_cast<uint64_t>(v) < min || v > std::numeric_limits<uint32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<uint32_t>(v);
}

std::optional<int32_t> I32(const zb::Json* value) {
  if (value == nullptr || !value->is_number_integer()) return std::nullopt;
  // Unsigned values above the signed 64-bit range are not positions.
  if (value->is_number_unsigned() &&
      value->get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    return std::nullopt;
  }
  return static_cast<int32_t>(value->get<int64_t>());
}

// The match is exact and case matters: "Borderless" gives none, which lets ParseWindowPrefs fall
// back to "fullscreen".
std::optional<SavedWindowMode> ModeFromText(const zb::Json* mode) {
  if (mode == nullptr || !mode->is_string()) return std::nullopt;
  const auto& text = mode->get_ref<const std::string&>();
  if (text == "windowed") return SavedWindowMode::kWindowed;
  if (text == "borderless") return SavedWindowMode::kBorderless;
  if (text == "exclusive") return SavedWindowMode::kExclusive;
  return std::nullopt;
}

const char* ModeText(SavedWindowMode mode) {
  switch (mode) {
    case SavedWindowMode::kWindowed:
      return "windowed";
    case SavedWindowMode::kBorderless:
      return "borderless";
    case SavedWindowMode::kExclusive:
      return "exclusive";
  }
  return "borderless";
}

// One write may take only part of the text, so the loop goes on from `done`. An interrupted call
// is repeated; any other error, or a write of nothing, ends it with false.
bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

HostJson ReadHostJson(const std::filesystem::path& data_folder) {
  // The path is set before anything is read, so even a failed read returns something that can be
  // saved later.
  HostJson host{data_folder / kFileName, zb::Json::object()};
  std::ifstream in(host.path, std::ios::binary);
  if (!in) return host;
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad() || !zb::IsUtf8(text)) return host;
  // Without exceptions, malformed text gives a discarded value. That is not an object, so it ends
  // like "[]": the empty object stays.
  zb::Json value = zb::Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (value.is_object()) host.content = std::move(value);
  return host;
}

std::optional<WindowPrefs> ParseWindowPrefs(const HostJson& host) {
  const zb::Json* window = Member(host.content, "window");
  if (window == nullptr) return std::nullopt;
  WindowPrefs prefs;
  // A recognised "mode" wins over "fullscreen": "exclusive" with fullscreen false is still
  // exclusive.
  if (auto mode = ModeFromText(Member(*window, "mode"))) {
    prefs.mode = *mode;
  } else if (const zb::Json* fullscreen = Member(*window, "fullscreen");
             fullscreen != nullptr && fullscreen->is_boolean()) {
    prefs.mode = fullscreen->get<bool>() ? SavedWindowMode::kBorderless : SavedWindowMode::kWindowed;
  }
  // Elements after the second are ignored, so [1920, 1080, 60] gives 1920 by 1080. As with the
  // position and size below, one unusable half drops the pair.
  if (const zb::Json* vm = Member(*window, "vm"); vm != nullptr && vm->is_array() && vm->size() >= 2) {
    const auto w = U32AtLeast(&(*vm)[0], 640);
    const auto h = U32AtLeast(&(*vm)[1], 480);
    if (w && h) prefs.exclusive_mode = WindowPrefs::Size{*w, *h};
  }
  const auto x = I32(Member(*window, "x"));
  const auto y = I32(Member(*window, "y"));
  if (x && y) prefs.position = WindowPrefs::Position{*x, *y};
  const auto w = U32AtLeast(Member(*window, "w"), 320);
  const auto h = U32AtLeast(Member(*window, "h"), 200);
  if (w && h) prefs.size = WindowPrefs::Size{*w, *h};
  return prefs;
}

zb::Json WindowSection(const WindowPrefs& prefs) {
  zb::Json section = zb::Json::object();
  section["mode"] = ModeText(prefs.mode);
  // True for exclusive as well as borderless, so this flag alone cannot tell those two apart.
  section["fullscreen"] = prefs.mode != SavedWindowMode::kWindowed;
  if (prefs.exclusive_mode) {
    section["vm"] = zb::Json::array({prefs.exclusive_mode->width, prefs.exclusive_mode->height});
  }
  if (prefs.position) {
    section["x"] = prefs.position->x;
    section["y"] = prefs.position->y;
  }
  if (prefs.size) {
    section["w"] = prefs.size->width;
    section["h"] = prefs.size->height;
  }
  return section;
}

bool WriteHostJson(const HostJson& host) {
  std::string text;
  try {
    text = host.content.dump(2);
  } catch (const zb::Json::exception&) {
    // Writing an empty text would replace every setting with nothing.
    return false;
  }
  std::filesystem::path tmp = host.path;
  // Turns host.json into host.json.tmp in the same folder, so the rename stays within one
  // directory.
  tmp.replace_extension("json.tmp");
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  // The data must be on disk before the rename; otherwise a power loss could leave the final name
  // on an incomplete file.
  const bool written = WriteAll(fd, text) && ::fsync(fd) == 0;
  // close comes first in the condition so that the descriptor is released even when writing
  // failed.
  if (::close(fd) != 0 || !written) return false;
  if (std::rename(tmp.c_str(), host.path.c_str()) != 0) return false;
  // The rename is durable only once the folder's entry is.
  std::filesystem::path folder = host.path.parent_path();
  // A bare file name has an empty parent path, which open would reject.
  if (folder.empty()) folder = ".";
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return false;
  const bool synced = ::fsync(dir) == 0;
  ::close(dir);
  return synced;
}

}  // namespace zantrel_host
