// Process-wide start of V8: platform, ICU, flags and cppgc. Runs once per process; every
// Runtime calls it, and tests may call it first to add flags.
#pragma once

#include <v8-platform.h>

#include <cstdint>
#include <memory>
#include <string>

namespace v8 {
class Isolate;
}

namespace zrt {

struct V8StartOptions {
  // Added after the layer's own flags ("--expose-gc" in tests, for instance).
  std::string extra_flags;
};

// Starts V8 on the first call; later calls return at once and ignore their options, since V8
// reads its flags only before it initialises.
void StartV8(const V8StartOptions& options = {});

// The platform of the started V8; StartV8 must have run. It is the engine's default platform
// behind a layer that counts each isolate's foreground tasks as they are posted.
v8::Platform& V8Platform();

// The foreground tasks the engine (and the CppHeap) posted for one isolate: its task runner on
// the platform. It hands every task to the default platform's queue and counts it from the post
// until the task is gone (run, or dropped with the queue), delayed ones apart with the earliest
// time one is due; idle tasks, which the loop never runs, are not counted. Any thread may post;
// the loop thread reads the counts without a lock, and sees every post that happened before.
class ForegroundTasks final : public v8::TaskRunner {
 public:
  // `clock` is the platform's clock, on which delays count.
  ForegroundTasks(std::shared_ptr<v8::TaskRunner> queue, v8::Platform& clock);

  // Tasks posted and not gone yet, delayed ones included.
  uint64_t queued() const;
  // Whether a task may be due: one that is not delayed is queued, or the earliest delayed one's
  // time has come by the clock's last tick (the only case that reads the clock: a delayed task
  // may run a few milliseconds after its time).
  bool AnyDue() const;

  void PostTask(std::unique_ptr<v8::Task> task) override;
  void PostNonNestableTask(std::unique_ptr<v8::Task> task) override;
  void PostDelayedTask(std::unique_ptr<v8::Task> task, double delay_in_seconds) override;
  void PostNonNestableDelayedTask(std::unique_ptr<v8::Task> task,
                                  double delay_in_seconds) override;
  void PostIdleTask(std::unique_ptr<v8::IdleTask> task) override;
  bool IdleTasksEnabled() override;
  bool NonNestableTasksEnabled() const override;
  bool NonNestableDelayedTasksEnabled() const override;

  // Shared with the counted tasks, which may outlive this runner inside the queue.
  struct Counts;

 private:
  std::unique_ptr<v8::Task> Counted(std::unique_ptr<v8::Task> task);
  std::unique_ptr<v8::Task> CountedDelayed(std::unique_ptr<v8::Task> task, double delay_in_seconds);

  std::shared_ptr<v8::TaskRunner> queue_;
  v8::Platform& clock_;
  std::shared_ptr<Counts> counts_;
};

// The isolate's foreground tasks (the same object for the isolate's whole life).
std::shared_ptr<ForegroundTasks> ForegroundTasksOf(v8::Isolate* isolate);

// On the isolate's thread: runs its foreground tasks that are due, without waiting, until none
// is left to run. A call that finds none due takes none of the platform's locks; one that finds
// none queued at all reads no clock either.
void RunForegroundTasks(v8::Isolate* isolate, const ForegroundTasks& tasks);
void RunForegroundTasks(v8::Isolate* isolate);

}  // namespace zrt
