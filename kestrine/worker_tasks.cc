#include "kestrine/worker_tasks.h"

namespace kestrine {

void ScriptTaskQueue::Spawn(ScriptTask task) {
  std::function<void()> hook;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;  // `task` goes outside the lock
    tasks_.push_back(std::move(task));
    hook = wake_hook_;
  }
  if (hook) hook();
}

size_t ScriptTaskQueue::RunPending() {
  std::vector<ScriptTask> batch;
  {
    std::lock_guard lock(mutex_);
    batch.swap(tasks_);
  }
  for (ScriptTask& task : batch) task();
  return batch.size();
}

bool ScriptTaskQueue::HasPending() const {
  std::lock_guard lock(mutex_);
  return !tasks_.empty();
}

void ScriptTaskQueue::SetWakeHook(std::function<void()> hook) {
  std::lock_guard lock(mutex_);
  wake_hook_ = std::move(hook);
}

void ScriptTaskQueue::Close() {
  std::vector<ScriptTask> dropped;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    wake_hook_ = nullptr;
    dropped.swap(tasks_);
  }
  // `dropped` goes outside the lock: a task may own things whose release pushes again.
}

}  // namespace kestrine
