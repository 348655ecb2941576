// Whether the display that shows the window hangs on another adapter than the one that renders.
// Such a display needs one more frame of latency for the copy between adapters.
#pragma once

#include "host/src/environment.h"

namespace zantrel_host {

// ZANTREL_CROSS "1" or "0" decides when set. Without it the answer is false: this build has no
// display-topology query yet, and a single adapter is the common case.
bool IsCrossAdapter(const EnvLookup& env);

}  // namespace zantrel_host
