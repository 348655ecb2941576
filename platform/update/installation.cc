/*
 * Works out from the executable's path which installation it belongs to. The path is split as text
 * into file name, version folder and root; update.json under that root is then read up to a limit,
 * parsed, and its id and channel are validated. The first check that fails ends the search with a
 * kUnavailable error, so an Installation is returned only when all its fields are filled.
 */
#include "platform/update/installation.h"

#include <fstream>
#include <iterator>

#include "base/json_helpers.h"
#include "platform/update/messages.h"
#include "platform/update/validation.h"

namespace zupdate {
namespace {

namespace fs = std::filesystem;

// update.json is a few dozen bytes; a larger file is not one the installer wrote.
constexpr size_t kMaxUpdateJsonBytes = 64 * 1024;

zb::Error NotInstalled(std::string reason) {
  return zb::MakeError(zb::ErrorKind::kUnavailable, msg::NotInstalled(reason));
}

zb::Result<std::string> ReadSmallFile(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return NotInstalled(std::string(msg::kNoUpdateJson));
  std::ifstream in(path, std::ios::binary);
  std::string text;
  // Asking for one byte more than the limit shows an oversized file by the count read: 65537 bytes
  // means too large.
  text.resize(kMaxUpdateJsonBytes + 1);
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  if (in.bad()) return NotInstalled(std::string(msg::kNoUpdateJson));
  text.resize(static_cast<size_t>(in.gcount()));
  if (text.size() > kMaxUpdateJsonBytes) return NotInstalled(std::string(msg::kNoUpdateJson));
  return text;
}

zb::Result<std::string> Field(const zb::Json& doc, const char* key, bool (*check)(std::string_view),
                              std::string_view what) {
  const auto it = doc.find(key);
  if (it == doc.end()) return NotInstalled(msg::UpdateJson(msg::Missing(key)));
  // The type is tested first because get<std::string>() throws on a number or an object.
  if (!it->is_string() || !check(it->get<std::string>())) {
    return NotInstalled(msg::UpdateJson(msg::NotAn(key, what)));
  }
  return it->get<std::string>();
}

}  // namespace

zb::Result<Installation> FindInstallation(const fs::path& exe) {
  Installation out;
  // Normalising works on the text and follows no symbolic link, so a path through `current` keeps
  // that name and fails the version check.
  const fs::path folder = exe.lexically_normal().parent_path();
  out.exe_name = exe.filename().string();
  out.version = folder.filename().string();
  if (out.exe_name.empty() || !IsValidVersion(out.version)) {
    return NotInstalled(std::string(msg::kFolderNotVersion));
  }
  out.root = folder.parent_path();

  std::string text;
  TRY_ASSIGN(text, ReadSmallFile(out.root / msg::kUpdateJsonName));
  const zb::Json doc = zb::Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded() || !doc.is_object()) {
    return NotInstalled(msg::UpdateJson(msg::NotAn("update.json", msg::kObject)));
  }
  TRY_ASSIGN(out.id, Field(doc, "id", IsValidId, msg::kId));
  TRY_ASSIGN(out.channel, Field(doc, "channel", IsValidChannel, msg::kChannel));

  out.packages_dir = out.root / msg::kPackagesName;
  std::error_code ec;
  if (!fs::is_directory(out.packages_dir, ec)) {
    return NotInstalled(std::string(msg::kNoPackagesDir));
  }
  out.updater = folder / msg::kUpdaterName;
  return out;
}

}  // namespace zupdate
