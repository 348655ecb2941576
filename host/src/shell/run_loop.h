// Runs the window event loop with the App until it exits.
#pragma once

#include "base/result.h"
#include "host/src/window/app.h"

namespace zantrel_host {

// An error is the event loop's own failure; the App's exit code says how the run ended.
zb::Status RunLoop(App& app);

}  // namespace zantrel_host
