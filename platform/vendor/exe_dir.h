// The folder the vendor libraries are looked for in: the running executable's own folder.
#pragma once

#include <filesystem>

#include "base/result.h"

namespace zvendor {

// The executable's path as /proc/self/exe names it; the system's error text when it cannot be
// read.
[[nodiscard]] zb::Result<std::filesystem::path> ReadExecutablePath();

// The parent of `exe`: its error passed on, "exe dir" when the path has none.
[[nodiscard]] zb::Result<std::filesystem::path> ExeDirOf(
    const zb::Result<std::filesystem::path>& exe);

}  // namespace zvendor
