// The runtime's cross-thread task spawner: device threads hand work to the script thread
// through the event loop's completion queue, which wakes the loop (and the host's own wait).
#pragma once

#include <memory>

#include "kestrine/worker_tasks.h"

namespace zrt {
class Runtime;
}

namespace kestrine {

// One spawner per runtime, made on first use. Tasks pushed after the runtime is gone are
// dropped unrun.
std::shared_ptr<TaskSpawner> LoopSpawnerOf(zrt::Runtime& runtime);

}  // namespace kestrine
