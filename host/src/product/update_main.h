// The update check at start: finding the installation, the "update" thread with its check and
// download, and the "update-progress" thread beside the download.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "host/src/process/environment.h"
#include "host/src/product/update_state.h"
#include "platform/update/client.h"

namespace zantrel_host {

// The update client for the installation that holds `exe`, reading the feed at
// ZANTREL_UPDATE_URL or the built-in address; none when `exe` is not in an installation (or
// unknown). Not being installed is no error: nothing is printed.
std::unique_ptr<zupdate::Client> update_manager(const std::optional<std::filesystem::path>& exe,
                                                const zupdate::ClientOptions& options);

// The installation's packages folder: `exe` two folders up, + "packages"; none without `exe` or
// those folders.
std::optional<std::filesystem::path> update_packages_dir(
    const std::optional<std::filesystem::path>& exe);

// Marks the program installed with its version and a package an earlier run downloaded, then,
// unless ZANTREL_UPDATE is "0", starts the check on the "update" thread. Nothing changes when
// `exe` is in no installation.
void update_start(UpdateState& state, const std::optional<std::filesystem::path>& exe,
                  const EnvLookup& env, const zupdate::ClientOptions& options);
// update_start for the running executable and the process environment: called once right at
// start-up, where it becomes the start of update_recheck, and again by each recheck.
void UpdateStart();

// The body of "update": one check and, when a newer release exists, its download with the
// progress thread beside it; the result goes to `state` and to stderr.
void update_main(std::unique_ptr<zupdate::Client> manager, UpdateState& state,
                 const std::optional<std::filesystem::path>& packages_dir);

}  // namespace zantrel_host
