// Buffer writes waiting for the next submit: their bytes staged end to end, and one copy per
// write from the staging bytes into its buffer. Every copy holds a counted reference to its
// buffer, so that a DROP between the write and the flush cannot free it.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/gpu/handle.h"

namespace zantrel_host::wire {

struct BatchCopy {
  zplatform::gpu::BufferHandle buffer;
  uint64_t offset = 0;
  uint64_t staged_offset = 0;
  uint64_t size = 0;
};

struct WriteBatch {
  // Keeps its capacity across flushes; only the first `staged_length` bytes count.
  std::vector<uint8_t> staged;
  uint64_t staged_length = 0;
  std::vector<BatchCopy> copies;

  bool HoldsCopyInto(WGPUBuffer buffer) const {
    for (const BatchCopy& copy : copies) {
      if (copy.buffer.get() == buffer) return true;
    }
    return false;
  }
};

// The statistics the copy, write and submit records feed (milliseconds and counts).
struct DataStats {
  double submit_ms = 0;
  double submit_writes_ms = 0;
  double queue_submit_ms = 0;
  uint64_t submits = 0;
  double write_buffer_ms = 0;
  uint64_t write_bytes = 0;
  double finish_ms = 0;
  uint64_t destroys = 0;
  double write_texture_ms = 0;
  uint64_t tex_writes = 0;
  uint64_t tex_bytes = 0;
  uint64_t drops = 0;
  double drop_ms = 0;
};

// Statistics frames: a present ends one, and so does ON_DONE of a page without a canvas.
struct FrameStats {
  uint64_t frames_presented = 0;
  double decode_ms_since_present = 0;
  std::vector<float> frame_decode_ms;
};

}  // namespace zantrel_host::wire
