/*
 * Maps the launcher's answer to changes in the start-up options and a verdict on whether start-up
 * goes on. An error is dealt with first; an answer goes through std::visit to a visitor holding
 * references, so its changes land in the caller's own objects.
 */
#include "host/src/shell/launch_outcome.h"

#include <variant>

#include "host/src/process/stderr_writer.h"
#include "host/src/product/update_state.h"
#include "host/src/shell/messages.h"
#include "host/src/shell/startup.h"

namespace zantrel_host {
namespace {

// One overload for each alternative: std::visit stops compiling if the variant gains one that no
// overload accepts.
struct Apply {
  Options& options;
  LauncherFullscreen& launcher_fullscreen;

  AfterLauncher operator()(const launcher::Play& play) const {
    launcher_fullscreen =
        play.fullscreen ? LauncherFullscreen::kFullscreen : LauncherFullscreen::kWindowed;
    // A safe mode given on the command line is the player's too, and wins.
    if (play.safe && !options.safe_mode) options.safe_mode = 1;
    if (options.page_url) options.page_url = AddLauncherQuery(*options.page_url);
    if (options.hud) options.hud = AddLauncherQuery(*options.hud);
    return AfterLauncher::kGame;
  }
  AfterLauncher operator()(const launcher::Closed&) const { return AfterLauncher::kExit; }
  AfterLauncher operator()(const launcher::UpdateDownloaded&) const {
    // Both exits return kExit, so this request is what sets an update apart from a plain close.
    SetUpdateRestartRequested();
    return AfterLauncher::kExit;
  }
};

}  // namespace

AfterLauncher ApplyLaunchOutcome(const zb::Result<launcher::LaunchOutcome>& outcome,
                                 Options& options, LauncherFullscreen& launcher_fullscreen) {
  if (!outcome.ok()) {
    WriteStderrLine(msg::LauncherStraightToGame(outcome.error().message));
    return AfterLauncher::kGame;
  }
  return std::visit(Apply{options, launcher_fullscreen}, outcome.value());
}

}  // namespace zantrel_host
