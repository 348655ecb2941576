// The deferred-release queue of one script runtime.
//
// A binding object's native record is released when the garbage collector finalizes its
// wrapper. Finalizers run inside the collector, at almost any allocation of script code, so a
// finalizer only hands the record over: it never blocks, never calls into V8 and never joins a
// thread. The queue runs the releases later on the script thread, at points where all of that
// is safe:
//   - after every microtask checkpoint (every hook the host calls and every event-loop turn
//     ends with one), and
//   - at runtime teardown, after the final collection and before the isolate is disposed.
// Releases run first in, first out, so the releases of one device keep the order in which
// their records were finalized, and releases pushed while the queue drains run in the same
// drain. Each pushed release runs exactly once.
//
// Script thread only: finalizers and drains both run there.
#pragma once

#include <cstddef>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

namespace zrt {
class Runtime;
}

namespace kestrine {

// Releases run by the drains of every queue on the calling (script) thread so far, and the
// drains that ran at least one; the benchmarks report them per frame.
struct ReleaseCounts {
  uint64_t releases_run = 0;
  uint64_t drains = 0;
};
ReleaseCounts& ThreadReleaseCounts();

class DeferredReleaseQueue {
 public:
  // A release: `run(data)` does the work and frees `data`.
  using RunFn = void (*)(void* data);

  DeferredReleaseQueue() = default;
  DeferredReleaseQueue(const DeferredReleaseQueue&) = delete;
  DeferredReleaseQueue& operator=(const DeferredReleaseQueue&) = delete;
  // Releases still queued run now.
  ~DeferredReleaseQueue();

  // Queues the destruction of `record`: its destructor is the release.
  template <typename R>
  void PushRecord(std::unique_ptr<R> record) {
    Push(record.release(), [](void* data) { delete static_cast<R*>(data); });
  }

  // Queues a callable run once with no arguments.
  template <typename F>
  void PushTask(F&& task) {
    using Task = std::decay_t<F>;
    Push(new Task(std::forward<F>(task)), [](void* data) {
      std::unique_ptr<Task> owned(static_cast<Task*>(data));
      (*owned)();
    });
  }

  // The raw form of the two above; takes over `data`.
  void Push(void* data, RunFn run) { items_.push_back({data, run}); }

  // Runs every queued release, including those pushed meanwhile, in order; returns how many ran.
  // A drain that starts inside a running drain does nothing: the outer one runs the rest.
  size_t Drain();

  size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }

  // Makes `runtime` drain `queue` after every microtask checkpoint and once at teardown. The
  // runtime shares ownership, so the queue outlives every finalizer, the last ones included.
  static void AttachTo(zrt::Runtime& runtime, std::shared_ptr<DeferredReleaseQueue> queue);

 private:
  struct Item {
    void* data;
    RunFn run;
  };
  std::vector<Item> items_;
  bool draining_ = false;
};

}  // namespace kestrine
