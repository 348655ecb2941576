// The updater's run: takes the installation's lock, waits for the host to end, checks the
// package again with the keys built into this program, installs it beside the current version,
// proves the new executable starts, switches `current` to it, cleans up and restarts the game.
#pragma once

#include <chrono>

#include "platform/signature/trust.h"
#include "platform/update/updater/updater_args.h"

namespace zupdater {

// The new executable gets this long to answer `--update-hook updated <version>`.
inline constexpr std::chrono::seconds kHookLimit{30};

// Writes one line per step to stderr. 0 when the package was applied; 1 when it was not (the old
// version stays current, the package stays for the next exit) or the restart failed.
int ApplyUpdate(const UpdaterArgs& args, const zsig::TrustTable& trust);

}  // namespace zupdater
