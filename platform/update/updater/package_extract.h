// Unpacks a checked package (.tar.xz holding a version folder's content at its root) into a new
// staging folder. A signed package is still treated as hostile input here: a signing mistake must
// not let it write outside the folder or plant device files or set-id programs.
#pragma once

#include <cstddef>
#include <filesystem>

#include "base/result.h"

namespace zupdater {

// Extracts `package` into the folder `staging`, which must not exist yet. Only regular files,
// folders and symbolic links are written, with their permission bits but never set-user-id,
// set-group-id or sticky; an entry that climbs out with "..", names an absolute path or passes
// through a symbolic link fails the package, and so does a hard link, device, fifo or socket.
// Returns the number of entries. On failure `staging` may hold a part: the caller removes it.
[[nodiscard]] zb::Result<size_t> ExtractPackage(const std::filesystem::path& package,
                                                const std::filesystem::path& staging);

}  // namespace zupdater
