// The snapshot area's transfers: canvas snapshots (SNAP) and pulls of mapped ranges larger than
// the reply area (MAP_PULL). One transfer at a time on the main thread, in parts that the page
// copies out and acknowledges in H_SNAP_ACK before the next part is written.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/gpu/handle.h"
#include "platform/gpu/webgpu_gen.h"

namespace zantrel_host::wire {

// What the canvas of the frame in flight is, as a capture copy reads it.
struct ShotCanvas {
  uint32_t width = 0;
  uint32_t height = 0;
  std::optional<WGPUTextureFormat> format;  // none until a CONFIGURE stored one
  bool premultiplied = false;
};

// A capture copy recorded into an encoder: the readback buffer (MAP_READ | COPY_DST) and its
// rows, padded to 256 bytes, with the canvas it was copied from.
struct ShotReadback {
  zplatform::gpu::BufferHandle buffer;
  uint32_t bytes_per_row = 0;
  ShotCanvas canvas;
};

// How long the page may take to copy out one part.
inline constexpr std::chrono::seconds kSnapAckTimeout{5};
// How long a readback map may take before the transfer fails: a bound for a library that hangs.
inline constexpr std::chrono::seconds kReadbackMapTimeout{60};

struct SnapState {
  uint32_t parts = 0;  // parts made ready in the current transfer
  uint64_t snapshot_count = 0;
  double snapshot_ms_total = 0;
  uint64_t map_pull_count = 0;
  double map_pull_ms_total = 0;
  // One part of packed rows, kept between snapshots.
  std::vector<std::byte> staging;
};

}  // namespace zantrel_host::wire
