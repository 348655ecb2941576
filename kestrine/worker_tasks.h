// How a device's machinery reaches the script thread without knowing the script engine: a
// move-only callable type for jobs and tasks, the task spawner seam, and a plain task queue that
// implements it.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>
#include <vector>

namespace kestrine {

// A move-only callable, so a job or task can own what it needs (handles, staging bytes, a
// settle token) and hand it over exactly once. Called at most once.
template <typename Signature>
class OnceFunction;

template <typename R, typename... Args>
class OnceFunction<R(Args...)> {
 public:
  OnceFunction() = default;
  template <typename F>
    requires(!std::is_same_v<std::decay_t<F>, OnceFunction> &&
             std::is_invocable_r_v<R, std::decay_t<F>&, Args...>)
  OnceFunction(F&& fn)  // NOLINT: implicit, like std::function
      : impl_(std::make_unique<Impl<std::decay_t<F>>>(std::forward<F>(fn))) {}

  R operator()(Args... args) { return impl_->Call(std::forward<Args>(args)...); }
  explicit operator bool() const { return impl_ != nullptr; }

 private:
  struct Base {
    virtual ~Base() = default;
    virtual R Call(Args... args) = 0;
  };
  template <typename F>
  struct Impl final : Base {
    template <typename G>
    explicit Impl(G&& g) : fn(std::forward<G>(g)) {}
    R Call(Args... args) override { return fn(std::forward<Args>(args)...); }
    F fn;
  };
  std::unique_ptr<Base> impl_;
};

using ScriptTask = OnceFunction<void()>;

// The script runtime's cross-thread task spawner: a task pushed from any thread runs later on the
// script thread, in push order, and the push wakes the script thread's event loop.
class TaskSpawner {
 public:
  virtual ~TaskSpawner() = default;
  // Thread-safe. A task pushed after the runtime is gone is dropped unrun.
  virtual void Spawn(ScriptTask task) = 0;
};

// A TaskSpawner over a plain queue: the owner of the script thread runs the queued tasks at a
// point of its loop (RunPending) and learns of new ones through the wake hook.
class ScriptTaskQueue final : public TaskSpawner {
 public:
  void Spawn(ScriptTask task) override;

  // Script thread: runs the tasks queued before the call, in order; tasks they push wait for the
  // next call. Returns how many ran.
  size_t RunPending();
  bool HasPending() const;

  // Called after each push, on the pushing thread, outside the queue's lock.
  void SetWakeHook(std::function<void()> hook);
  // Drops what is queued and refuses later pushes.
  void Close();

 private:
  mutable std::mutex mutex_;
  std::vector<ScriptTask> tasks_;        // guarded by mutex_
  std::function<void()> wake_hook_;      // guarded by mutex_
  bool closed_ = false;                  // guarded by mutex_
};

}  // namespace kestrine
