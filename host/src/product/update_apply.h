// The two ends of self-update that run outside the update client: the hooks the updater asks
// the new executable to run, and handing a downloaded package to the updater at exit.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/update/release.h"

namespace zantrel_host {

// First thing in the process. When `args` (the arguments after the program name) are exactly
// `--update-hook <installed|updated|uninstall|obsolete> <version>`, runs that hook and ends the
// process with 0, silently; any other command line goes on unchanged.
void run_update_hooks(const std::vector<std::string>& args);

// At every ordinary end of the process: when a package is downloaded and `exe` (the running
// executable) lies in an installation, starts that version's updater to apply the package once
// this process has ended (and to restart the game when `restart`), handing it `stderr_fd` as its
// output. Returns the line to print: "[host] update {}: zantrel-updater applies it after exit"
// (+ " + restarts"), or the start's error; none when there is nothing to apply. After a failed
// start the package stays downloaded for the next exit.
std::optional<std::string> update_apply_on_exit(const std::optional<zupdate::Release>& package,
                                                const std::optional<std::filesystem::path>& exe,
                                                bool restart, int stderr_fd);
// update_apply_on_exit with the process's update state, its executable, the restart flag and the
// stderr its children get (the one before product mode's capture); prints the line.
void UpdateApplyOnExit();

// What the host hands the updater.
struct UpdaterLaunch {
  std::filesystem::path updater;  // zantrel-updater beside the running executable
  std::filesystem::path root;     // the installation root
  std::filesystem::path package;  // the downloaded package; its record lies beside it
  std::string exe_name;           // the executable's file name inside a version folder
  bool restart = false;
  int stderr_fd = 2;  // the updater's standard output and error; -1: /dev/null
};

// `--root <root> --package <file> --exe <name> --wait-fd 3`, then `--restart` when asked for.
std::vector<std::string> UpdaterArguments(const UpdaterLaunch& launch);

// Starts the updater in a session of its own with standard input /dev/null, standard output and
// error on `stderr_fd`, a pidfd of this process at fd 3 (so it can wait for this process to end
// without trusting a pid) and no other descriptor.
[[nodiscard]] zb::Status SpawnUpdater(const UpdaterLaunch& launch);

}  // namespace zantrel_host
