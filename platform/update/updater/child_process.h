// The two programs the updater starts from the new installation: the update hook that proves the
// new executable runs, and the restarted game.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "base/result.h"

namespace zupdater {

// Runs `exe` with `args`, standard input /dev/null and the updater's own standard output and
// error, and waits for it at most `limit`; a program still running then is killed. Ok only for an
// exit code of 0.
[[nodiscard]] zb::Status RunHook(const std::filesystem::path& exe,
                                 const std::vector<std::string>& args,
                                 std::chrono::milliseconds limit);

// Starts `exe` without arguments in a session of its own (it outlives the updater and must not
// get the updater's terminal signals), with standard input /dev/null, the updater's standard
// output and error, and no other descriptor. An error when the program cannot be spawned or
// executed.
[[nodiscard]] zb::Status StartDetached(const std::filesystem::path& exe);

}  // namespace zupdater
