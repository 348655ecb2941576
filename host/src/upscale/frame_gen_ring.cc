#include "host/src/upscale/frame_gen_ring.h"

#include "host/src/upscale/sample_history.h"

namespace zantrel_host {

size_t DispatchRing::Turn(std::optional<RingTicks> previous, double frequency) {
  std::lock_guard lock(mutex_);
  const size_t slot = count_ % kDispatchRingSlots;
  // The tick difference is taken in whole ticks first, as the upscaler queue takes it.
  if (count_ >= kDispatchRingSlots && previous && previous->end > previous->begin) {
    PushSample(samples_, static_cast<double>(previous->end - previous->begin) * 1000.0 / frequency);
  }
  ++count_;
  return slot;
}

std::vector<double> DispatchRing::samples() const {
  std::lock_guard lock(mutex_);
  return samples_;
}

uint64_t DispatchRing::count() const {
  std::lock_guard lock(mutex_);
  return count_;
}

void DispatchRing::ClearSamples() {
  std::lock_guard lock(mutex_);
  samples_.clear();
}

}  // namespace zantrel_host
