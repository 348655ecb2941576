// The update state the page and the script read, and the restart into a downloaded update.
// Without the update client the program counts as not installed: nothing is ever checked for
// or downloaded, so there is nothing to restart into.
#pragma once

#include <nlohmann/json.hpp>

namespace zantrel_host {

// {installed, current, available, downloaded, checking, error, pct}.
nlohmann::ordered_json update_state_json();
// What the launcher page shows: {"state": ..., that state's members}. Not installed: "ready".
nlohmann::ordered_json launcher_update_message();
// Starts the update check again; false while one runs or an update waits. Without an update
// client there is no error to clear and nothing to start: true.
bool update_recheck();
// Whether a restart into a downloaded update began.
bool update_restart();

// The restart-after-update flag: the updater starts the new version after it installs a
// downloaded update. Set when the launcher reports a downloaded update; any thread.
void SetUpdateRestartRequested();
bool UpdateRestartRequested();

}  // namespace zantrel_host
