#include "runtime/completion_queue.h"

#include <chrono>
#include <utility>

namespace zrt {

void CompletionQueue::Post(Completion completion) {
  std::function<void()> hook;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    items_.push_back(std::move(completion));
    hook = wake_hook_;
  }
  posted_.notify_all();
  if (hook) hook();
}

std::vector<Completion> CompletionQueue::TakeAll() {
  std::lock_guard lock(mutex_);
  return std::exchange(items_, {});
}

bool CompletionQueue::HasPending() const {
  std::lock_guard lock(mutex_);
  return !items_.empty();
}

bool CompletionQueue::Wait(std::optional<int64_t> timeout_ns) {
  std::unique_lock lock(mutex_);
  auto ready = [this] { return !items_.empty() || closed_; };
  if (!timeout_ns) {
    posted_.wait(lock, ready);
  } else {
    posted_.wait_for(lock, std::chrono::nanoseconds(*timeout_ns), ready);
  }
  return !items_.empty();
}

void CompletionQueue::SetWakeHook(std::function<void()> hook) {
  std::lock_guard lock(mutex_);
  wake_hook_ = std::move(hook);
}

void CompletionQueue::Close() {
  std::vector<Completion> dropped;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    wake_hook_ = nullptr;
    dropped = std::exchange(items_, {});
  }
  posted_.notify_all();
  // `dropped` goes out of scope outside the lock: its closures may own things that post.
}

}  // namespace zrt
