// The installation's lock: two updaters started by two hosts that exit together would otherwise
// extract into, switch and clean the same root at the same time.
#pragma once

#include <filesystem>

#include "base/result.h"
#include "platform/wait/unique_fd.h"

namespace zupdater {

// An exclusive flock on `<root>/.update.lock`, waiting as long as another holder keeps it. The
// descriptor is close-on-exec, so a started game never holds the lock.
[[nodiscard]] zb::Result<zplatform::wait::UniqueFd> LockRoot(const std::filesystem::path& root);

// Blocks until the process behind `pidfd` has ended. A pid would not do: once the host is gone
// its number may belong to another process.
[[nodiscard]] zb::Status WaitForExit(int pidfd);

}  // namespace zupdater
