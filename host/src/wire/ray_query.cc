#include "host/src/wire/ray_query.h"

#include <atomic>

namespace zantrel_host::wire {
namespace {

// Set once at start-up, read on the main thread of any wire: no ordering with other data.
std::atomic<bool> ray_query_off{false};

}  // namespace

bool RayQueryOff() { return ray_query_off.load(std::memory_order_relaxed); }
void SetRayQueryOff(bool off) { ray_query_off.store(off, std::memory_order_relaxed); }

}  // namespace zantrel_host::wire
