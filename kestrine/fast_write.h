// The fast road of `GPUQueue.writeBuffer`: the native half of the script wrapper that the WebGPU
// module puts in place of the full method.
//
// A game writes uniforms and vertices many times a frame, and the full method converts five
// arguments by the WebIDL rules and selects the data's bytes through the range rules, each of
// which may throw. The wrapper hands the op only the common shape (a whole ArrayBuffer or
// ArrayBufferView at a safe-integer offset, no data offset but 0, no size), which V8 may call
// straight from optimised code.
//
// The op writes only when neither the binding nor the WebGPU implementation can refuse the
// write: the receiver is a GPUQueue and the buffer a GPUBuffer of the same device that was made
// without an error and is neither destroyed, mapped nor waiting for a map, with COPY_DST usage;
// the device is not lost; the data holds a non-zero multiple of 4 bytes; the offset is a multiple
// of 4 and the bytes fit the buffer from it. Anything else, before any effect, declines (1): the
// wrapper then calls the full method with the caller's own arguments, which converts, throws and
// reports as it always does. The write itself is the full method's (`WriteBuffer`), so the order
// of the device's work and the reports of what the implementation might still raise are the same
// on both roads. The op returns 0 when it wrote.
#pragma once

#include <cstdint>
#include <vector>

#include "runtime/op.h"

namespace kestrine {

// Calls of the op made on this thread, by the entry that served them, and how many declined.
// Tests read them to see which road a call took.
struct FastWriteCounts {
  uint64_t fast = 0;
  uint64_t slow = 0;
  uint64_t declined = 0;
};
FastWriteCounts& FastWriteCallCounts();

// Appends "op_webgpu_queue_write_buffer" with its slow and fast entries.
void AddFastWriteOps(std::vector<zrt::OpDecl>& ops);

}  // namespace kestrine
