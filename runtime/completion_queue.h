// The one way into the loop thread from other threads: workers post completions here, the
// event loop takes them on the main thread. Posting also runs the wake hook, so a host whose
// main thread sleeps in its own wait (a window loop) learns that there is work.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>
#include <mutex>
#include <optional>
#include <vector>

namespace zrt {

class Settlement;

// A move-only callable taking the Settlement, so a completion can carry what it owns (a
// buffer read by the worker, say) into the loop thread without copies.
class SettleFn {
 public:
  SettleFn() = default;
  template <typename F>
    requires(!std::is_same_v<std::decay_t<F>, SettleFn>)
  SettleFn(F&& fn)  // NOLINT: implicit, like std::function
      : impl_(std::make_unique<Impl<std::decay_t<F>>>(std::forward<F>(fn))) {}

  void operator()(Settlement& settlement) { impl_->Call(settlement); }
  explicit operator bool() const { return impl_ != nullptr; }

 private:
  struct Base {
    virtual ~Base() = default;
    virtual void Call(Settlement& settlement) = 0;
  };
  template <typename F>
  struct Impl final : Base {
    template <typename G>
    explicit Impl(G&& g) : fn(std::forward<G>(g)) {}
    void Call(Settlement& settlement) override { fn(settlement); }
    F fn;
  };
  std::unique_ptr<Base> impl_;
};

struct Completion {
  uint64_t promise_id = 0;
  // Runs on the loop thread with the promise's resolver; never on the posting thread.
  SettleFn settle;
  // A plain task instead (promise_id 0): runs on the loop thread, then the microtasks.
  std::function<void()> task;
};

class CompletionQueue {
 public:
  // Thread-safe. Dropped without a wake once the queue is closed (the runtime is gone).
  void Post(Completion completion);
  // Loop thread: everything posted so far, in posting order.
  std::vector<Completion> TakeAll();
  bool HasPending() const;

  // Loop thread: blocks until something is posted or `timeout_ns` passes (forever when
  // absent). True when something is waiting.
  bool Wait(std::optional<int64_t> timeout_ns);

  // Called after each post, on the posting thread, outside the queue's lock.
  void SetWakeHook(std::function<void()> hook);
  // Drops what is queued and refuses later posts.
  void Close();

 private:
  mutable std::mutex mutex_;
  std::condition_variable posted_;
  std::vector<Completion> items_;                // guarded by mutex_
  // Whether items_ holds any: written under mutex_, read without it, so that a loop turn with
  // nothing posted takes no lock. A post seen by a thread that synchronised with it (a Wait that
  // returned true, say) is seen here too.
  std::atomic<bool> pending_{false};
  std::function<void()> wake_hook_;              // guarded by mutex_
  bool closed_ = false;                          // guarded by mutex_
};

}  // namespace zrt
