// How a device's machinery reaches the script thread without knowing the script engine: a
// move-only callable type for jobs and tasks, the task spawner seam, and a plain task queue that
// implements it.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace kestrine {

// A move-only callable, so a job or task can own what it needs (handles, staging bytes, a
// settle token) and hand it over exactly once. Called at most once. A callable of up to
// `kInlineBytes` that moves without throwing is kept inside the object: posting a job or a task
// then allocates nothing; a larger one goes to the heap.
template <typename Signature, size_t kInlineBytes = 48>
class OnceFunction;

template <typename R, typename... Args, size_t kInlineBytes>
class OnceFunction<R(Args...), kInlineBytes> {
 public:
  OnceFunction() = default;
  template <typename F>
    requires(!std::is_same_v<std::decay_t<F>, OnceFunction> &&
             std::is_invocable_r_v<R, std::decay_t<F>&, Args...>)
  OnceFunction(F&& fn) {  // NOLINT: implicit, like std::function
    using Fn = std::decay_t<F>;
    if constexpr (kFitsInline<Fn>) {
      ::new (static_cast<void*>(storage_)) Fn(std::forward<F>(fn));
      ops_ = &kInlineOps<Fn>;
    } else {
      ::new (static_cast<void*>(storage_)) Fn*(new Fn(std::forward<F>(fn)));
      ops_ = &kHeapOps<Fn>;
    }
  }
  OnceFunction(OnceFunction&& other) noexcept { MoveFrom(other); }
  OnceFunction& operator=(OnceFunction&& other) noexcept {
    if (this != &other) {
      Reset();
      MoveFrom(other);
    }
    return *this;
  }
  ~OnceFunction() { Reset(); }

  R operator()(Args... args) { return ops_->call(storage_, std::forward<Args>(args)...); }
  explicit operator bool() const { return ops_ != nullptr; }

 private:
  struct Ops {
    R (*call)(void* storage, Args&&... args);
    // Moves the callable from `from` into the empty `to` and destroys what is left in `from`.
    void (*relocate)(void* to, void* from) noexcept;
    void (*destroy)(void* storage) noexcept;
  };

  template <typename Fn>
  static constexpr bool kFitsInline = sizeof(Fn) <= kInlineBytes &&
                                      alignof(Fn) <= alignof(std::max_align_t) &&
                                      std::is_nothrow_move_constructible_v<Fn>;

  template <typename Fn>
  static constexpr Ops kInlineOps{
      [](void* storage, Args&&... args) -> R {
        return (*std::launder(static_cast<Fn*>(storage)))(std::forward<Args>(args)...);
      },
      [](void* to, void* from) noexcept {
        Fn* source = std::launder(static_cast<Fn*>(from));
        ::new (to) Fn(std::move(*source));
        source->~Fn();
      },
      [](void* storage) noexcept { std::launder(static_cast<Fn*>(storage))->~Fn(); }};

  template <typename Fn>
  static constexpr Ops kHeapOps{
      [](void* storage, Args&&... args) -> R {
        return (**std::launder(static_cast<Fn**>(storage)))(std::forward<Args>(args)...);
      },
      [](void* to, void* from) noexcept {
        ::new (to) Fn*(*std::launder(static_cast<Fn**>(from)));
      },
      [](void* storage) noexcept { delete *std::launder(static_cast<Fn**>(storage)); }};

  void MoveFrom(OnceFunction& other) noexcept {
    if (other.ops_ == nullptr) return;
    other.ops_->relocate(storage_, other.storage_);
    ops_ = std::exchange(other.ops_, nullptr);
  }
  void Reset() noexcept {
    if (ops_ != nullptr) std::exchange(ops_, nullptr)->destroy(storage_);
  }

  static_assert(kInlineBytes >= sizeof(void*));
  alignas(std::max_align_t) unsigned char storage_[kInlineBytes];
  const Ops* ops_ = nullptr;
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
