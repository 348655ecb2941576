/*
 * Joins worker threads and drops their entries: ReapFinished takes those whose done flag is set,
 * while JoinAll waits for the rest too.
 */
#include "runtime/workers.h"

#include <string>

#include "platform/thread/thread_name.h"

namespace zrt {

void Workers::NameThisThread(const std::string& name) { zplatform::SetCurrentThreadName(name); }

void Workers::ReapFinished() {
  for (auto it = threads_.begin(); it != threads_.end();) {
    if (it->done->load(std::memory_order_acquire)) {
      it->thread.join();
      // Erasing yields the next entry, so only the other branch advances.
      it = threads_.erase(it);
    } else {
      ++it;
    }
  }
}

void Workers::JoinAll() {
  for (auto& worker : threads_) {
    if (worker.thread.joinable()) worker.thread.join();
  }
  threads_.clear();
}

}  // namespace zrt
