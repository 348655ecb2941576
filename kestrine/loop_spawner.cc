/*
 * Wraps the event loop's completion queue as a task spawner and keeps one such spawner in the
 * runtime's state.
 */
#include "kestrine/loop_spawner.h"

#include <utility>

#include "runtime/completion_queue.h"
#include "runtime/runtime.h"

namespace kestrine {
namespace {

class LoopSpawner final : public TaskSpawner {
 public:
  explicit LoopSpawner(std::shared_ptr<zrt::CompletionQueue> queue) : queue_(std::move(queue)) {}

  void Spawn(ScriptTask task) override {
    // The queue's tasks are copyable functions; the script task is moved in once.
    auto shared = std::make_shared<ScriptTask>(std::move(task));
    // Copies of the posted function share one script task through the pointer.
    queue_->Post({.task = [shared] { (*shared)(); }});
  }

 private:
  // Shared ownership keeps the queue valid for a spawner that outlives the runtime.
  std::shared_ptr<zrt::CompletionQueue> queue_;
};

struct LoopSpawnerState {
  std::shared_ptr<TaskSpawner> spawner;
};

}  // namespace

std::shared_ptr<TaskSpawner> LoopSpawnerOf(zrt::Runtime& runtime) {
  // Later calls return the stored spawner, so all callers post to the same queue.
  if (auto* state = runtime.state().TryGet<LoopSpawnerState>()) return state->spawner;
  auto spawner = std::make_shared<LoopSpawner>(runtime.loop().completion_queue());
  runtime.state().Put(LoopSpawnerState{spawner});
  return spawner;
}

}  // namespace kestrine
