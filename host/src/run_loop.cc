#include "host/src/run_loop.h"

namespace zantrel_host {

// The window, the per-iteration pump and the script runtime are not built yet: the loop ends at
// once and the run ends with the App's exit code.
zb::Status RunLoop(App&) { return zb::Ok(); }

}  // namespace zantrel_host
