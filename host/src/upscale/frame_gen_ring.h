// The GPU times of frame generation's dispatches: the ring count and the series the presenter
// thread writes and the statistics read, under one mutex. On its own (no GPU, no vendor library)
// so that a ThreadSanitizer build can take it alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

namespace zantrel_host {

inline constexpr size_t kDispatchRingSlots = 8;

// A slot's two timestamps.
struct RingTicks {
  uint64_t begin = 0;
  uint64_t end = 0;
};

// The GPU times of the generation dispatches, one ring of eight timestamp pairs: a dispatch's
// time is read when its slot comes round again, eight dispatches later.
class DispatchRing {
 public:
  // The slot of the next dispatch; with `previous` (the ticks its slot holds from eight
  // dispatches ago) a sample of that dispatch when its end is after its begin. A series at 2,048
  // samples drops its oldest 1,024 first.
  size_t Turn(std::optional<RingTicks> previous, double frequency);
  // Copies of the series and the count.
  std::vector<double> samples() const;
  uint64_t count() const;
  // Empties the series; the count stays.
  void ClearSamples();

 private:
  mutable std::mutex mutex_;
  std::vector<double> samples_;  // guarded by mutex_
  uint64_t count_ = 0;           // guarded by mutex_
};

}  // namespace zantrel_host
