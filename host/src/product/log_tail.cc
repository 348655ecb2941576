#include "host/src/product/log_tail.h"

#include <utility>

#include "base/utf8.h"

namespace zantrel_host {

void LogTail::Push(std::string_view bytes) {
  // Valid text (nearly every line) is copied into the dropped line's buffer: no allocation once
  // the ring has filled.
  std::string repaired;
  if (!zb::IsUtf8(bytes)) {
    repaired = zb::Utf8Lossy(bytes);
    bytes = repaired;
  }
  std::lock_guard lock(mutex_);
  ring_[next_].assign(bytes);
  next_ = (next_ + 1) % kCapacity;
  if (size_ < kCapacity) ++size_;
}

bool LogTail::TryLines(std::vector<std::string>& out) const {
  std::unique_lock lock(mutex_, std::try_to_lock);
  if (!lock.owns_lock()) return false;
  CopyLocked(out);
  return true;
}

std::vector<std::string> LogTail::Lines() const {
  std::vector<std::string> out;
  std::lock_guard lock(mutex_);
  CopyLocked(out);
  return out;
}

void LogTail::CopyLocked(std::vector<std::string>& out) const {
  out.clear();
  out.reserve(size_);
  const size_t first = (next_ + kCapacity - size_) % kCapacity;
  for (size_t i = 0; i < size_; ++i) out.push_back(ring_[(first + i) % kCapacity]);
}

LogTail& ProcessLogTail() {
  // Never destroyed: a detached "host-log" thread may still push while the process ends.
  static LogTail* const tail = new LogTail;
  return *tail;
}

}  // namespace zantrel_host
