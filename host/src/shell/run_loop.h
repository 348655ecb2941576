// Runs the window event loop with the App until it exits.
#pragma once

#include <memory>

#include "base/result.h"
#include "host/src/window/app.h"
#include "runtime/runtime.h"

namespace zantrel_host {

// An error is the event loop's own failure; the App's exit code says how the run ended. In script
// mode `prepared` is the runtime start-up built ahead (PrepareScriptRuntime), or null.
zb::Status RunLoop(App& app, std::unique_ptr<zrt::Runtime> prepared = nullptr);

}  // namespace zantrel_host
