/*
 * Tries the possible sources in order and returns at the first usable one. It only builds a path
 * and neither checks nor creates the folder.
 */
#include "host/src/product/data_folder.h"

#include <string>

namespace zantrel_host {
namespace {

constexpr const char* kFolderName = "Zantrel";

// An empty variable counts as unset, so the search moves on to the next source.
std::optional<std::string> NonEmpty(const EnvLookup& env, std::string_view name) {
  auto value = env(name);
  if (!value || value->empty()) return std::nullopt;
  return value;
}

}  // namespace

std::filesystem::path DataFolder(const std::optional<std::filesystem::path>& data_option,
                                 const EnvLookup& env) {
  namespace fs = std::filesystem;
  if (data_option) return *data_option;
  // Used as given, without kFolderName: this variable names the data folder itself, not its
  // parent.
  if (auto data = NonEmpty(env, "ZANTREL_DATA")) return fs::path(*data);
  // A relative XDG_DATA_HOME is invalid and ignored, as the base-directory rules ask.
  if (auto xdg = NonEmpty(env, "XDG_DATA_HOME"); xdg && fs::path(*xdg).is_absolute()) {
    return fs::path(*xdg) / kFolderName;
  }
  if (auto home = NonEmpty(env, "HOME")) return fs::path(*home) / ".local" / "share" / kFolderName;
  const auto tmp = NonEmpty(env, "TMPDIR");
  return fs::path(tmp ? *tmp : std::string("/tmp")) / kFolderName;
}

}  // namespace zantrel_host
