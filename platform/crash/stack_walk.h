// Frames of a stack: the walk through the callers of a stopped thread that failed, and the
// return addresses of the calling thread. Both use the system's libunwind (libunwind.so.8),
// loaded once before any failure: a failure must not load a library.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/crash/proc_maps.h"

namespace zplatform {

struct CrashCapture;

// Loads the unwinder; later calls return the first answer. False when libunwind.so.8 is
// missing: walks then give the faulting frame only and captures fall back to the C library.
bool LoadUnwinder();

// The failed thread's frames, the faulting instruction first: at most 64 steps from the
// capture's context (a signal frame), stopping at a pc of 0, where the 512 bytes at the stack
// pointer are not all readable in `maps`, or where the unwinder finds no caller. The thread
// must stay stopped while this runs (it waits in its handler). A pc of 0 gives no frame at all.
std::vector<uint64_t> WalkCrashStack(const CrashCapture& capture, const ProcessMaps& maps);

// The return addresses of the calling thread, innermost first, at most `max`: the first lies in
// the function that called CaptureReturnAddresses' caller (the caller's own frame is skipped).
std::vector<uint64_t> CaptureReturnAddresses(int max);

}  // namespace zplatform
