// Packages for the updater's tests, written with libarchive: a .tar.xz of entries given one by
// one, hostile ones included (names with "..", absolute names, links out of the folder, hard
// links, fifos, set-id files), which no ordinary archiver would make on purpose.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <iosfwd>
#include <string>
#include <vector>

#include "base/result.h"

namespace zupdater::kit {

struct PackageEntry {
  enum class Kind { kFile, kFolder, kSymlink, kHardLink, kFifo };
  Kind kind = Kind::kFile;
  std::string path;
  std::string data;  // a file's content; a link's target
  mode_t perm = 0644;

  bool operator==(const PackageEntry&) const = default;
};

PackageEntry File(std::string path, std::string content, mode_t perm = 0644);
PackageEntry Folder(std::string path);
PackageEntry Symlink(std::string path, std::string target);

// For test failure messages.
void PrintTo(const PackageEntry& entry, std::ostream* out);

// Writes the entries in order as a .tar.xz (pax format, one xz stream of one block, so no reader
// can decompress it on several threads); `xz_level` 0-9, -1 for xz's default.
[[nodiscard]] zb::Status WritePackage(const std::filesystem::path& out,
                                      const std::vector<PackageEntry>& entries, int xz_level = -1);

// The entries of every file, folder and link under `folder`, with their permission bits,
// sorted by path: what a package of that folder holds.
std::vector<PackageEntry> EntriesOf(const std::filesystem::path& folder);

}  // namespace zupdater::kit
