#include "runtime/v8_process.h"

#include <cppgc/platform.h>
#include <libplatform/libplatform.h>
#include <time.h>
#include <v8-initialization.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <limits>
#include <mutex>
#include <optional>
#include <set>
#include <unordered_map>

namespace zrt {
namespace {

// Fast API calls are off by default in V8 10.2 and are read only at initialisation.
// A young generation of 4 MB from the start: with V8's default of 1 MB the runtime's own modules
// fill it before the first script statement, and that first scavenge waits for the platform's
// worker threads, which on a loaded machine cost tens of milliseconds of start-up.
constexpr char kLayerFlags[] = "--turbo-fast-api-calls --min-semi-space-size=4";

// A foreground task in the default platform's queue, counted until it is gone; a delayed one
// also keeps its due time among the counts' until then.
class CountedTask final : public v8::Task {
 public:
  CountedTask(std::unique_ptr<v8::Task> task, std::shared_ptr<ForegroundTasks::Counts> counts,
              std::optional<double> due)
      : task_(std::move(task)), counts_(std::move(counts)), due_(due) {}
  ~CountedTask() override;
  CountedTask(const CountedTask&) = delete;
  CountedTask& operator=(const CountedTask&) = delete;

  void Run() override { task_->Run(); }

 private:
  std::unique_ptr<v8::Task> task_;
  std::shared_ptr<ForegroundTasks::Counts> counts_;
  std::optional<double> due_;
};

// The default platform, with each isolate's foreground task runner replaced by its
// ForegroundTasks. The event loop pumps the default platform's queue once per turn, which takes
// two locks and reads the clock even when it is empty, as it is in almost every turn of a frame
// loop; the count lets such a turn skip it.
class CountingPlatform final : public v8::Platform {
 public:
  explicit CountingPlatform(std::unique_ptr<v8::Platform> engine) : engine_(std::move(engine)) {}

  // The default platform itself, for the functions of libplatform that require it.
  v8::Platform& engine() { return *engine_; }

  std::shared_ptr<ForegroundTasks> TasksOf(v8::Isolate* isolate) {
    std::lock_guard lock(mutex_);
    std::shared_ptr<ForegroundTasks>& tasks = tasks_[isolate];
    // Kept for the process, as the default platform keeps its queue of every isolate: a later
    // isolate at the same address gets that same queue, and so the same counts.
    if (!tasks) {
      tasks = std::make_shared<ForegroundTasks>(engine_->GetForegroundTaskRunner(isolate), *engine_);
    }
    return tasks;
  }

  v8::PageAllocator* GetPageAllocator() override { return engine_->GetPageAllocator(); }
  v8::ZoneBackingAllocator* GetZoneBackingAllocator() override {
    return engine_->GetZoneBackingAllocator();
  }
  void OnCriticalMemoryPressure() override { engine_->OnCriticalMemoryPressure(); }
  bool OnCriticalMemoryPressure(size_t length) override {
    return engine_->OnCriticalMemoryPressure(length);
  }
  int NumberOfWorkerThreads() override { return engine_->NumberOfWorkerThreads(); }
  std::shared_ptr<v8::TaskRunner> GetForegroundTaskRunner(v8::Isolate* isolate) override {
    return TasksOf(isolate);
  }
  void CallOnWorkerThread(std::unique_ptr<v8::Task> task) override {
    engine_->CallOnWorkerThread(std::move(task));
  }
  void CallBlockingTaskOnWorkerThread(std::unique_ptr<v8::Task> task) override {
    engine_->CallBlockingTaskOnWorkerThread(std::move(task));
  }
  void CallLowPriorityTaskOnWorkerThread(std::unique_ptr<v8::Task> task) override {
    engine_->CallLowPriorityTaskOnWorkerThread(std::move(task));
  }
  void CallDelayedOnWorkerThread(std::unique_ptr<v8::Task> task,
                                 double delay_in_seconds) override {
    engine_->CallDelayedOnWorkerThread(std::move(task), delay_in_seconds);
  }
  bool IdleTasksEnabled(v8::Isolate* isolate) override { return engine_->IdleTasksEnabled(isolate); }
  std::unique_ptr<v8::JobHandle> PostJob(v8::TaskPriority priority,
                                         std::unique_ptr<v8::JobTask> job_task) override {
    return engine_->PostJob(priority, std::move(job_task));
  }
  double MonotonicallyIncreasingTime() override { return engine_->MonotonicallyIncreasingTime(); }
  double CurrentClockTimeMillis() override { return engine_->CurrentClockTimeMillis(); }
  StackTracePrinter GetStackTracePrinter() override { return engine_->GetStackTracePrinter(); }
  v8::TracingController* GetTracingController() override {
    return engine_->GetTracingController();
  }
  void DumpWithoutCrashing() override { engine_->DumpWithoutCrashing(); }
  v8::HighAllocationThroughputObserver* GetHighAllocationThroughputObserver() override {
    return engine_->GetHighAllocationThroughputObserver();
  }

 private:
  std::unique_ptr<v8::Platform> engine_;
  std::mutex mutex_;
  std::unordered_map<v8::Isolate*, std::shared_ptr<ForegroundTasks>> tasks_;  // guarded by mutex_
};

std::once_flag g_started;
// Lives until the process ends: V8 cannot be started again after it is disposed.
std::unique_ptr<CountingPlatform> g_platform;

CountingPlatform& Started() {
  if (!g_platform) {
    std::fprintf(stderr, "V8 used before StartV8\n");
    std::abort();
  }
  return *g_platform;
}

}  // namespace

struct ForegroundTasks::Counts {
  std::atomic<uint64_t> immediate{0};
  std::atomic<uint64_t> delayed{0};
  // The earliest due time of the delayed tasks (infinity when none), on the platform's clock.
  std::atomic<double> earliest_due{std::numeric_limits<double>::infinity()};
  std::mutex mutex;
  std::multiset<double> dues;  // guarded by mutex

  void AddDue(double due) {
    std::lock_guard lock(mutex);
    dues.insert(due);
    earliest_due.store(*dues.begin(), std::memory_order_relaxed);
  }
  void RemoveDue(double due) {
    std::lock_guard lock(mutex);
    dues.erase(dues.find(due));
    earliest_due.store(dues.empty() ? std::numeric_limits<double>::infinity() : *dues.begin(),
                       std::memory_order_relaxed);
  }
};

namespace {

CountedTask::~CountedTask() {
  if (!due_) {
    counts_->immediate.fetch_sub(1, std::memory_order_relaxed);
    return;
  }
  counts_->RemoveDue(*due_);
  counts_->delayed.fetch_sub(1, std::memory_order_relaxed);
}

}  // namespace

ForegroundTasks::ForegroundTasks(std::shared_ptr<v8::TaskRunner> queue, v8::Platform& clock)
    : queue_(std::move(queue)), clock_(clock), counts_(std::make_shared<Counts>()) {}

uint64_t ForegroundTasks::queued() const {
  return counts_->immediate.load(std::memory_order_relaxed) +
         counts_->delayed.load(std::memory_order_relaxed);
}

namespace {

// The platform's clock as of its last tick (a few milliseconds at most behind it, never ahead):
// a fifth of the cost of a full read here. The engine delays its tasks by seconds or tens of
// milliseconds, and a delay is a minimum, so a task may well run a tick after its time; the
// full clock would cost every turn while one waits (the engine keeps one 8 s task queued for
// long stretches of a frame loop).
double CoarseNow() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

}  // namespace

bool ForegroundTasks::AnyDue() const {
  if (counts_->immediate.load(std::memory_order_relaxed) > 0) return true;
  if (counts_->delayed.load(std::memory_order_relaxed) == 0) return false;
  return CoarseNow() >= counts_->earliest_due.load(std::memory_order_relaxed);
}

std::unique_ptr<v8::Task> ForegroundTasks::Counted(std::unique_ptr<v8::Task> task) {
  // Counted before it is queued: a turn never finds a task in the queue that the count misses.
  counts_->immediate.fetch_add(1, std::memory_order_relaxed);
  return std::make_unique<CountedTask>(std::move(task), counts_, std::nullopt);
}

std::unique_ptr<v8::Task> ForegroundTasks::CountedDelayed(std::unique_ptr<v8::Task> task,
                                                          double delay_in_seconds) {
  // The queue reads the clock again when it takes the task, so this due time is never later
  // than the queue's: at worst a turn finds the task not quite due and tries again next turn.
  const double due = clock_.MonotonicallyIncreasingTime() + delay_in_seconds;
  counts_->AddDue(due);
  counts_->delayed.fetch_add(1, std::memory_order_relaxed);
  return std::make_unique<CountedTask>(std::move(task), counts_, due);
}

void ForegroundTasks::PostTask(std::unique_ptr<v8::Task> task) {
  queue_->PostTask(Counted(std::move(task)));
}
void ForegroundTasks::PostNonNestableTask(std::unique_ptr<v8::Task> task) {
  queue_->PostNonNestableTask(Counted(std::move(task)));
}
void ForegroundTasks::PostDelayedTask(std::unique_ptr<v8::Task> task, double delay_in_seconds) {
  queue_->PostDelayedTask(CountedDelayed(std::move(task), delay_in_seconds), delay_in_seconds);
}
void ForegroundTasks::PostNonNestableDelayedTask(std::unique_ptr<v8::Task> task,
                                                 double delay_in_seconds) {
  queue_->PostNonNestableDelayedTask(CountedDelayed(std::move(task), delay_in_seconds),
                                     delay_in_seconds);
}
void ForegroundTasks::PostIdleTask(std::unique_ptr<v8::IdleTask> task) {
  queue_->PostIdleTask(std::move(task));
}
bool ForegroundTasks::IdleTasksEnabled() { return queue_->IdleTasksEnabled(); }
bool ForegroundTasks::NonNestableTasksEnabled() const { return queue_->NonNestableTasksEnabled(); }
bool ForegroundTasks::NonNestableDelayedTasksEnabled() const {
  return queue_->NonNestableDelayedTasksEnabled();
}

void StartV8(const V8StartOptions& options) {
  std::call_once(g_started, [&options] {
    // The system's ICU carries its full data, so no data file is named.
    v8::V8::InitializeICU();
    g_platform = std::make_unique<CountingPlatform>(v8::platform::NewDefaultPlatform());
    v8::V8::InitializePlatform(g_platform.get());
    std::string flags = kLayerFlags;
    if (!options.extra_flags.empty()) flags += " " + options.extra_flags;
    v8::V8::SetFlagsFromString(flags.c_str(), flags.size());
    v8::V8::Initialize();
    // Before the first CppHeap allocation, with the page allocator V8 itself uses.
    cppgc::InitializeProcess(g_platform->GetPageAllocator());
  });
}

v8::Platform& V8Platform() { return Started(); }

std::shared_ptr<ForegroundTasks> ForegroundTasksOf(v8::Isolate* isolate) {
  return Started().TasksOf(isolate);
}

void RunForegroundTasks(v8::Isolate* isolate, const ForegroundTasks& tasks) {
  v8::Platform& engine = Started().engine();
  while (tasks.AnyDue() &&
         v8::platform::PumpMessageLoop(&engine, isolate,
                                       v8::platform::MessageLoopBehavior::kDoNotWait)) {
  }
}

void RunForegroundTasks(v8::Isolate* isolate) {
  RunForegroundTasks(isolate, *ForegroundTasksOf(isolate));
}

}  // namespace zrt
