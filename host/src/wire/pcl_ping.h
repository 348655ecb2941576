// The process-wide "a PC-latency ping is pending" flag. The window's message handler sets it when
// the latency tooling pings the game; the wire's next tick report takes it and sends marker 8.
// This build has no such window message, so only tests set it.
#pragma once

#include <atomic>

namespace zantrel_host::wire {

std::atomic<bool>& PclPingPending();

}  // namespace zantrel_host::wire
