// An installation: a root folder holding update.json ({"id", "channel"}), one folder per version
// named by the version (the executable and zantrel-updater), `current` (a symbolic link to the
// version in use) and packages/ (downloads). The executable belongs to one when its folder lies
// directly in such a root and is named by a valid version; that name is the installed version.
#pragma once

#include <filesystem>
#include <string>

#include "base/result.h"

namespace zupdate {

struct Installation {
  std::filesystem::path root;
  std::string version;  // the name of the executable's folder
  std::string id;
  std::string channel;
  std::filesystem::path packages_dir;  // root/packages
  std::string exe_name;                // the executable's file name, started again after an update
  std::filesystem::path updater;       // root/<version>/zantrel-updater
};

// `exe`: the running executable's absolute path (/proc/self/exe in the program), so that tests
// can point at an installation without copying an executable into it.
[[nodiscard]] zb::Result<Installation> FindInstallation(const std::filesystem::path& exe);

}  // namespace zupdate
