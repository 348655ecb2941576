/*
 * Passes completions from posting threads to the thread that takes them in batches. Post appends
 * under the lock and raises pending_, then wakes waiters and runs the hook; TakeAll swaps the list
 * out and lowers the flag. After Close, posts are dropped.
 */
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
    pending_.store(true, std::memory_order_release);
    // Copied under the lock because SetWakeHook or Close may replace the member while the call
    // below runs unlocked.
    hook = wake_hook_;
  }
  posted_.notify_all();
  if (hook) hook();
}

std::vector<Completion> CompletionQueue::TakeAll() {
  // Most loop turns find nothing: they take no lock.
  if (!pending_.load(std::memory_order_acquire)) return {};
  std::lock_guard lock(mutex_);
  pending_.store(false, std::memory_order_relaxed);
  return std::exchange(items_, {});
}

bool CompletionQueue::HasPending() const { return pending_.load(std::memory_order_acquire); }

bool CompletionQueue::Wait(std::optional<int64_t> timeout_ns) {
  std::unique_lock lock(mutex_);
  // Testing closed_ too lets Close end a wait without a timeout; Wait then returns false, as the
  // list is empty.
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
    pending_.store(false, std::memory_order_relaxed);
  }
  posted_.notify_all();
  // `dropped` goes out of scope outside the lock: its closures may own things that post.
}

}  // namespace zrt
