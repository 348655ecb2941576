// Step 4: the package is checked again with the keys built into the updater, never with anything
// the package or its record brings. The host checked it when it was downloaded, but the files
// have lain on disk since, and the updater trusts nothing it has not checked itself.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/result.h"
#include "platform/signature/trust.h"
#include "platform/update/release.h"

namespace zupdater {

// Reads the record `<package>.json` (at most the feed's size limit) through the client's
// validation, requires it to name this package file, reads the installation's id and channel
// from `<root>/update.json` and checks the package's size, SHA-256 and signature.
[[nodiscard]] zb::Result<zupdate::Release> RecheckPackage(const std::filesystem::path& root,
                                                          const std::filesystem::path& package,
                                                          std::string_view exe,
                                                          const zsig::TrustTable& trust);

}  // namespace zupdater
