// The device's pool of staging buffers: a write posted to the device thread copies the caller's
// bytes into one, and the write job gives it back, so a steady stream of writes of similar sizes
// reuses memory instead of allocating. Shared by the device's worker and its write jobs in
// flight.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

namespace kestrine {

class StagingPool {
 public:
  static constexpr size_t kMaxKept = 8;

  // Script thread: a buffer holding a copy of `bytes`: the first pooled buffer whose capacity is
  // at least their size (the last pooled buffer takes its place), else a new buffer of exactly
  // that size (no allocation for no bytes).
  std::vector<uint8_t> TakeFilled(std::span<const uint8_t> bytes);
  // Device thread, at the end of a write job: empties the buffer and keeps it (capacity intact)
  // unless the pool already holds kMaxKept, in which case it is freed.
  void GiveBack(std::vector<uint8_t> buffer);

  // The capacities of the pooled buffers, in pool order.
  std::vector<size_t> Capacities() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::vector<uint8_t>> buffers_;  // guarded by mutex_
};

}  // namespace kestrine
