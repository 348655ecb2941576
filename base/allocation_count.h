// Counts the heap allocations (operator new) the calling thread makes while its count is on.
// Linking zantrel_allocation_count replaces the executable's operator new, so only tests and
// benchmarks that measure allocations link it.
#pragma once

#include <cstdint>

namespace zb {

// Zeroes the calling thread's count and starts counting.
void StartCountingAllocations();
// Stops counting on the calling thread and returns what it counted since the start.
uint64_t StopCountingAllocations();

}  // namespace zb
