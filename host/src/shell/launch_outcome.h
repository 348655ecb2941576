// What start-up does with the launcher's answer, before product start and the game's window.
#pragma once

#include "base/result.h"
#include "host/src/command_line/options.h"
#include "host/src/window/window_mode.h"
#include "launcher/src/window/launcher.h"

namespace zantrel_host {

enum class AfterLauncher : uint8_t {
  kGame,  // start-up goes on
  kExit,  // the player closed the launcher or an update takes over: apply it and exit with 0
};

// Play: the fullscreen choice goes to `launcher_fullscreen`; safe mode 1 unless --safe-mode was
// given; the page address and the HUD page address get the launcher's query. Closed: exit.
// UpdateDownloaded: the restart after the update is asked for, then exit. An error: its line, and
// the game starts as if no launcher had been wanted.
AfterLauncher ApplyLaunchOutcome(const zb::Result<launcher::LaunchOutcome>& outcome,
                                 Options& options, LauncherFullscreen& launcher_fullscreen);

}  // namespace zantrel_host
