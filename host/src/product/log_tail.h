// The last lines the process wrote to stderr, which crash reports quote. Filled by the
// "host-log" thread in product mode; empty otherwise.
#pragma once

#include <array>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace zantrel_host {

class LogTail {
 public:
  static constexpr size_t kCapacity = 200;

  // Appends one line; when the tail is full the oldest is dropped first. Blocks on the lock.
  // Invalid UTF-8 becomes U+FFFD.
  void Push(std::string_view bytes);

  // The lines, oldest first. A crash report's builder must never wait without bound: TryLines
  // gives up (false) when the lock is held.
  bool TryLines(std::vector<std::string>& out) const;
  std::vector<std::string> Lines() const;

  // Holds the lock the way a thread stopped inside Push would: for tests of the readers that
  // must not wait for it.
  [[nodiscard]] std::unique_lock<std::mutex> HoldLockForTesting() const { return std::unique_lock(mutex_); }

 private:
  void CopyLocked(std::vector<std::string>& out) const;

  mutable std::mutex mutex_;  // guards ring_, next_ and size_
  std::array<std::string, kCapacity> ring_;
  size_t next_ = 0;
  size_t size_ = 0;
};

// The process's one tail, which the stderr capture fills.
LogTail& ProcessLogTail();

}  // namespace zantrel_host
