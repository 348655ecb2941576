// The check a package passes before it counts as downloaded (by the client after a download and
// at start, and by the updater before it applies one): its size and SHA-256 as the release entry
// gives them, and a signature, made with an update key the program trusts, of the statement that
// binds the package's bytes to the installation's id and channel, the version and the file name.
// Without a trusted update key every package fails.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/signature/trust.h"
#include "platform/update/release.h"

namespace zupdate {

// The lines "zantrel-update-1", id, channel, version, file name, size (decimal) and SHA-256
// (lower-case hex), each ending in a line feed.
std::string PackageStatement(std::string_view id, std::string_view channel,
                             std::string_view version, std::string_view file, uint64_t size,
                             std::string_view sha256_hex);

// The statement the release's package must carry a signature of.
std::string PackageStatement(const Release& release, std::string_view id,
                             std::string_view channel);

// Checks the file at `path` (which may still carry a temporary name) against `release`; the
// error names the package by its file name in the release.
[[nodiscard]] zb::Status VerifyPackage(const std::filesystem::path& path, const Release& release,
                                       std::string_view id, std::string_view channel,
                                       const zsig::TrustTable& trust);

}  // namespace zupdate
