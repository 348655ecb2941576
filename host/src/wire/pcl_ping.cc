/*
 * Keeps the flag in a function-local static, so callers share one atomic.
 */
#include "host/src/wire/pcl_ping.h"

namespace zantrel_host::wire {

std::atomic<bool>& PclPingPending() {
  static std::atomic<bool> pending{false};
  return pending;
}

}  // namespace zantrel_host::wire
