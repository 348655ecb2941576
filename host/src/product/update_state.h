// The update state the page and the script read, and the restart into a downloaded update.
// Without the update client the program counts as not installed: nothing is ever checked for
// or downloaded, so there is nothing to restart into.
#pragma once

#include <nlohmann/json.hpp>

namespace zantrel_host {

// {installed, current, available, downloaded, checking, error, pct}.
nlohmann::ordered_json update_state_json();
// Whether a restart into a downloaded update began.
bool update_restart();

}  // namespace zantrel_host
