// A Waitable backed by a semaphore eventfd: Signal adds to the count, TryTake and the wait take
// one each. Present targets use it as their frame-latency object; tests use it to stand in for one.
#pragma once

#include <cstdint>

#include "base/result.h"
#include "platform/wait/unique_fd.h"
#include "platform/wait/wait.h"

namespace zplatform::wait {

class CountingEvent final : public Waitable {
 public:
  [[nodiscard]] static zb::Result<CountingEvent> Create(uint32_t initial = 0);

  // Any thread.
  void Signal(uint32_t count = 1) const;
  int Fd() const override { return fd_.get(); }
  bool TryTake() override;

 private:
  explicit CountingEvent(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

}  // namespace zplatform::wait
