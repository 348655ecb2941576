// The frame-generation stand-in's in-between frame (not FSR's): the prepare keeps a copy of the
// frame's motion with its frame id, render size, motion-vector scale and reset; the generation
// makes, for each pixel x of the output,
//   G(x) = (previous(x + m/2) + current(x - m/2)) / 2,  m = motion(x) * scale in pixels,
// reading each texture at the nearest texel, clamped to its edge (motion at x scaled to the
// render size). Without a previous real frame (none, not the frame just before, another size or
// format), after a reset, or without a prepare of this frame, G is the current frame.
//
// Prepare runs on the game thread, generation on the swap chain's presenter thread; both record
// on the encoder they are given.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>

#include "platform/vendor/abi/zv_ffx.h"

namespace zstandin {

class FramegenGenerator {
 public:
  explicit FramegenGenerator(const ZvDevice& device);
  ~FramegenGenerator();
  FramegenGenerator(const FramegenGenerator&) = delete;
  FramegenGenerator& operator=(const FramegenGenerator&) = delete;

  int32_t Prepare(const ZvFfxDispatchFramegenPrepareDesc& desc);
  int32_t Generate(const ZvFfxDispatchFramegenDesc& desc);
  // Bytes of the textures made so far.
  uint64_t allocated_bytes();

 private:
  struct Slot {
    WGPUTexture motion = nullptr;  // rg32float, the motion texture's size
    uint64_t frame_id = 0;
    bool used = false;
    bool has_motion = false;
    bool reset = false;
    ZvFfxSize render_size{};
    ZvFfxFloat2 scale{};
  };
  // One per frame that a swap chain can hold queued (at most 16 back buffers) and one more.
  static constexpr size_t kSlots = 17;

  WGPUDevice device_;
  std::mutex mutex_;
  std::array<Slot, kSlots> slots_;  // guarded by mutex_
  WGPUTexture previous_ = nullptr;  // guarded by mutex_: the last real frame generated from
  uint64_t previous_id_ = 0;        // guarded by mutex_
  WGPUTexture no_motion_ = nullptr;  // guarded by mutex_: 1x1 zero motion
  uint64_t allocated_ = 0;           // guarded by mutex_
};

}  // namespace zstandin
