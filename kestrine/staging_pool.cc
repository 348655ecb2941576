#include "kestrine/staging_pool.h"

#include <utility>

namespace kestrine {

std::vector<uint8_t> StagingPool::TakeFilled(std::span<const uint8_t> bytes) {
  std::vector<uint8_t> buffer;
  {
    std::lock_guard lock(mutex_);
    // The first that fits, not the smallest: the pool is at most kMaxKept long.
    for (size_t i = 0; i < buffers_.size(); ++i) {
      if (buffers_[i].capacity() >= bytes.size()) {
        buffer = std::move(buffers_[i]);
        if (i + 1 != buffers_.size()) buffers_[i] = std::move(buffers_.back());
        buffers_.pop_back();
        break;
      }
    }
  }
  if (buffer.capacity() < bytes.size()) buffer.reserve(bytes.size());
  buffer.assign(bytes.begin(), bytes.end());
  return buffer;
}

void StagingPool::GiveBack(std::vector<uint8_t> buffer) {
  buffer.clear();
  std::lock_guard lock(mutex_);
  if (buffers_.size() >= kMaxKept) return;  // freed on return, after the unlock
  buffers_.push_back(std::move(buffer));
}

std::vector<size_t> StagingPool::Capacities() const {
  std::lock_guard lock(mutex_);
  std::vector<size_t> capacities;
  capacities.reserve(buffers_.size());
  for (const auto& buffer : buffers_) capacities.push_back(buffer.capacity());
  return capacities;
}

}  // namespace kestrine
