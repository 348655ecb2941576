// Host state shared between the shell and the script runtime's operations: one per run,
// reference-counted, used on the main thread only. Its members arrive with the script runtime
// and the host operations.
#pragma once

namespace zantrel_host {

struct Shared {};

}  // namespace zantrel_host
