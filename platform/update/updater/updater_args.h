// The updater's command line, as the host writes it:
//   --root <folder> --package <file> --exe <file name> --wait-fd <fd> [--restart]
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/result.h"

namespace zupdater {

struct UpdaterArgs {
  std::filesystem::path root;     // absolute: the updater changes its working folder
  std::filesystem::path package;  // absolute; its record is `<package>.json`
  std::string exe;                // a plain file name inside a version folder
  int wait_fd = -1;               // a pidfd of the host
  bool restart = false;
};

// Each option once, all but --restart required. The executable's name becomes a path inside the
// installation, so it must be a plain file name.
[[nodiscard]] zb::Result<UpdaterArgs> ParseUpdaterArgs(const std::vector<std::string>& args);

}  // namespace zupdater
