// The WebGPU instance: the entry to the library, created able to wait on futures with a timeout.
#pragma once

#include "base/result.h"
#include "platform/gpu/handle.h"

namespace zplatform::gpu {

[[nodiscard]] zb::Result<InstanceHandle> CreateInstance();

// One instance handed from early start-up to the first script adapter request of the process.
// An instance that has found its adapters holds the driver loaded (on lavapipe most of an adapter
// request's cost: the driver and its compiler mapped and relocated); a new one pays that again.
// Instances have no settings, so the kept one cannot be told from a new one. Safe from any thread.
void KeepInstance(InstanceHandle instance);
// The kept instance, once; an empty handle when none was kept or it was taken already.
[[nodiscard]] InstanceHandle TakeKeptInstance();

}  // namespace zplatform::gpu
