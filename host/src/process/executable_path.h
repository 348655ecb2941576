// Where the running executable lies: the folder beside it is where the shader compiler and the
// vendor libraries are looked for.
#pragma once

#include <filesystem>
#include <optional>

namespace zantrel_host {

// The running executable's path (from /proc/self/exe); none when it cannot be read.
std::optional<std::filesystem::path> ExecutablePath();

}  // namespace zantrel_host
