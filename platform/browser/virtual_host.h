// Files of a local folder served under a virtual host name: the address's path is mapped into
// the folder, never outside it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace zplatform::browser {

struct ServedFile {
  int status = 200;
  std::string content_type;
  std::string body;
};

// The path of an address, percent-decoded once: "https://host/a%20b?q#f" gives "/a b". None
// (an error) for a path holding a NUL or a ".." segment.
[[nodiscard]] zb::Result<std::string> DecodedPath(std::string_view url);

// Content-Type by file extension; "application/octet-stream" for unknown ones.
std::string_view ContentTypeFor(std::string_view path);

// Reads the file the address names under `folder`. 404 for a bad path, a missing file, a
// directory, or a real path (symlinks resolved) outside the folder's real path.
ServedFile ServeFromFolder(std::string_view folder, std::string_view url);

}  // namespace zplatform::browser
