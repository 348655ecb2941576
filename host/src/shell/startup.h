// Helpers of the process start-up: the shader compiler's path, vendor library errors, the
// launcher's query on the page address.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "host/src/command_line/options.h"
#include "host/src/process/environment.h"

namespace zantrel_host {

// The file name of the DirectX shader compiler that is looked for beside the executable.
inline constexpr std::string_view kDxcFileName = "libdxcompiler.so";

// Writes "[host] <option>: <error>". Outside product mode the start cannot go on without the
// library the user asked for: the process ends with exit code 1. In product mode it returns and
// the game starts without it.
void ReportSdkError(bool product, std::string_view option, std::string_view error);

// The path only when it names an existing regular file (not a folder, not a symbolic link).
std::optional<std::filesystem::path> KeepIfFile(std::optional<std::filesystem::path> path);

// The given path unchanged; without one, kDxcFileName in the executable's folder (not checked).
std::optional<std::filesystem::path> DxcBesideExe(std::optional<std::filesystem::path> path);

// The shader compiler to use: --dxc, else ZANTREL_DXC, else the one beside the executable; kept
// only when it is a regular file.
std::optional<std::filesystem::path> ShaderCompilerPath(const Options& options,
                                                        const EnvLookup& env);

// `address` with "login=0&from=launcher" added to its query, before any fragment.
std::string AddLauncherQuery(std::string_view address);

}  // namespace zantrel_host
