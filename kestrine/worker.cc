#include "kestrine/worker.h"

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <utility>

#include "kestrine/messages.h"
#include "platform/thread/thread_name.h"

namespace kestrine {
namespace {

// The spin of a wait: 64 passes of 4 pause-and-check steps before blocking.
constexpr int kSpinPasses = 64;
// The device thread's spin before it sleeps, in the same steps: a few microseconds, enough for
// the script thread to make its next call, short enough that a thread left idle costs little.
constexpr int kReceiveSpinPasses = 64;

struct ProcessHandOffCounters {
  std::atomic<uint64_t> doorbell_rings{0};
  std::atomic<uint64_t> device_sleeps{0};
  std::atomic<uint64_t> blocked_waits{0};
  std::atomic<uint64_t> waiter_jobs{0};
};
ProcessHandOffCounters hand_off_counts;

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// The per-thread list of live workers (weak), walked by FlushAllDeviceWorkers.
thread_local std::vector<std::weak_ptr<DeviceWorker>> worker_registry;

void RegisterWorker(const std::shared_ptr<DeviceWorker>& worker) {
  std::erase_if(worker_registry, [](const std::weak_ptr<DeviceWorker>& entry) {
    return entry.expired();
  });
  worker_registry.push_back(worker);
}

// Runs one job. A job is guarded: an exception becomes an Internal error of that job and the
// thread goes on. Only the forced unwind of an ending thread passes through.
std::optional<GPUError> RunGuarded(JobFn& run) {
  try {
    return run();
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (...) {
    return GPUError::Internal();
  }
}

// Runs a job taken from the channel and counts it, on whichever thread took it.
void RunJob(WorkerShared& shared, TaskSpawner& spawner, WorkerJob& job) {
  std::optional<GPUError> error = RunGuarded(job.run);
  job.run = JobFn();  // the job's own storage goes before its completion is counted
  if (error) {
    shared.QueueError(ErrorRecord{job.snapshot, std::move(*error)});
    // One task per error; whichever flush runs first delivers them all.
    spawner.Spawn([] { FlushAllDeviceWorkers(); });
  }
  shared.CountCompleted();
}

void DeviceThreadMain(std::shared_ptr<WorkerShared> shared, std::shared_ptr<TaskSpawner> spawner,
                      std::function<void()> poll) {
  zplatform::SetCurrentThreadName("webgpu-device");
  // Runs however the thread ends: when the sender closed (a normal end) and when a job ended
  // the thread itself. Waiters and later posts then learn that nothing will run any more.
  struct ThreadEnd {
    WorkerShared& shared;
    TaskSpawner& spawner;
    bool normal = false;
    ~ThreadEnd() {
      shared.EndThread();
      // Let the script thread notice the end even when nothing waits: the flush reports the loss.
      if (!normal) spawner.Spawn([] { FlushAllDeviceWorkers(); });
    }
  } end{*shared, *spawner};

  for (;;) {
    std::optional<std::chrono::nanoseconds> timeout;
    if (poll && shared->async_ops_pending()) timeout = kAsyncPollPeriod;
    WorkerJob job;
    switch (shared->Receive(timeout, job)) {
      case WorkerShared::Received::kClosed:
        end.normal = true;
        return;
      case WorkerShared::Received::kWake:
        if (poll && shared->async_ops_pending()) poll();
        continue;
      case WorkerShared::Received::kJob:
        break;
    }
    RunJob(*shared, *spawner, job);
    if (poll && shared->async_ops_pending()) poll();
  }
}

}  // namespace

void FatalError(std::string_view message) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  std::abort();
}

// ---- WorkerShared

bool WorkerShared::Send(WorkerJob& job) {
  bool ring = false;
  {
    std::lock_guard lock(channel_mutex_);
    if (receiver_closed_) return false;
    jobs_.push_back(std::move(job));
    // Once per burst: the thread is marked awake as the wake is sent, so the posts that follow
    // before it runs only enqueue.
    ring = receiver_asleep_ && !waiter_running_;
    if (ring) receiver_asleep_ = false;
    channel_events_.fetch_add(1, std::memory_order_relaxed);
  }
  if (ring) {
    hand_off_counts.doorbell_rings.fetch_add(1, std::memory_order_relaxed);
    channel_cv_.notify_one();
  }
  return true;
}

WorkerShared::Received WorkerShared::Receive(std::optional<std::chrono::nanoseconds> timeout,
                                             WorkerJob& job) {
  const bool timed = timeout.has_value();
  const auto deadline =
      std::chrono::steady_clock::now() + timeout.value_or(std::chrono::nanoseconds::zero());
  uint64_t events_seen = 0;
  {
    std::lock_guard lock(channel_mutex_);
    receiver_running_ = false;
    if (TakeLocked(job)) return Received::kJob;
    if (sender_closed_ && jobs_.empty()) return Received::kClosed;
    events_seen = channel_events_.load(std::memory_order_relaxed);
  }
  // A post that follows within the spin (a submit right after its finish) is taken without
  // sleeping and without the poster's wake.
  for (int pass = 0; pass < kReceiveSpinPasses; ++pass) {
    for (int step = 0; step < 4; ++step) CpuRelax();
    if (channel_events_.load(std::memory_order_relaxed) != events_seen) break;
  }

  std::unique_lock lock(channel_mutex_);
  auto ready = [&] {
    return (!jobs_.empty() && !waiter_running_) || sender_closed_ || wakes_ != wakes_seen_;
  };
  bool timed_out = false;
  while (!ready() && !timed_out) {
    receiver_asleep_ = true;
    hand_off_counts.device_sleeps.fetch_add(1, std::memory_order_relaxed);
    if (timed) {
      timed_out = channel_cv_.wait_until(lock, deadline) == std::cv_status::timeout;
    } else {
      channel_cv_.wait(lock);
    }
  }
  receiver_asleep_ = false;
  // Taken here and not on entry: the caller chose `timeout` before calling, so a wake that came
  // in between (an operation registered while nothing was pending) must still end this wait.
  // Whatever returns, the caller re-reads the pending count before its next wait.
  wakes_seen_ = wakes_;
  if (TakeLocked(job)) return Received::kJob;
  return sender_closed_ && jobs_.empty() ? Received::kClosed : Received::kWake;
}

bool WorkerShared::TakeLocked(WorkerJob& job) {
  if (jobs_.empty() || waiter_running_) return false;
  job = jobs_.pop_front();
  receiver_running_ = true;
  return true;
}

bool WorkerShared::TakeForWaiter(WorkerJob& job) {
  std::lock_guard lock(channel_mutex_);
  if (jobs_.empty() || receiver_running_ || waiter_running_) return false;
  if (jobs_.front().runner != JobRunner::kDeviceThreadOrWaiter) return false;
  job = jobs_.pop_front();
  waiter_running_ = true;
  hand_off_counts.waiter_jobs.fetch_add(1, std::memory_order_relaxed);
  return true;
}

void WorkerShared::EndWaiterJob() {
  bool ring = false;
  {
    std::lock_guard lock(channel_mutex_);
    waiter_running_ = false;
    // A post made while the waiter ran did not ring: the thread could not have taken it.
    ring = receiver_asleep_ && !jobs_.empty();
    if (ring) receiver_asleep_ = false;
  }
  if (ring) {
    hand_off_counts.doorbell_rings.fetch_add(1, std::memory_order_relaxed);
    channel_cv_.notify_one();
  }
}

void WorkerShared::CloseSender() {
  {
    std::lock_guard lock(channel_mutex_);
    sender_closed_ = true;
  }
  channel_cv_.notify_one();
}

bool WorkerShared::sender_closed() const {
  return sender_closed_.load(std::memory_order_relaxed);
}

void WorkerShared::QueueError(ErrorRecord record) {
  {
    std::lock_guard lock(errors_mutex_);
    errors_.push_back(std::move(record));
  }
  errors_pending_.store(true, std::memory_order_release);
}

std::vector<ErrorRecord> WorkerShared::TakeErrors() {
  if (!errors_pending_.load(std::memory_order_acquire)) return {};
  errors_pending_.store(false, std::memory_order_release);
  std::lock_guard lock(errors_mutex_);
  return std::exchange(errors_, {});
}

void WorkerShared::CountCompleted() {
  {
    std::lock_guard lock(completion_mutex_);
    completed_.fetch_add(1, std::memory_order_release);
  }
  completion_cv_.notify_all();
}

bool WorkerShared::WaitCompleted(uint64_t seq) {
  hand_off_counts.blocked_waits.fetch_add(1, std::memory_order_relaxed);
  std::unique_lock lock(completion_mutex_);
  for (;;) {
    if (completed_.load(std::memory_order_acquire) >= seq) return true;
    if (ended_.load(std::memory_order_acquire)) return false;
    completion_cv_.wait(lock);
  }
}

bool WorkerShared::BeginAsyncOp(std::shared_ptr<PendingAsyncOp> op) {
  {
    std::lock_guard lock(async_ops_mutex_);
    if (async_ops_closed_) return false;
    const PendingAsyncOp* key = op.get();
    async_ops_.emplace(key, std::move(op));
    async_op_count_.store(async_ops_.size(), std::memory_order_release);
  }
  // A thread blocked without a time limit switches to polling.
  {
    std::lock_guard lock(channel_mutex_);
    ++wakes_;
    channel_events_.fetch_add(1, std::memory_order_relaxed);
  }
  channel_cv_.notify_one();
  return true;
}

void WorkerShared::EndAsyncOp(const PendingAsyncOp* op) {
  std::shared_ptr<PendingAsyncOp> ended;  // released outside the lock
  std::lock_guard lock(async_ops_mutex_);
  auto it = async_ops_.find(op);
  if (it != async_ops_.end()) {
    ended = std::move(it->second);
    async_ops_.erase(it);
  }
  async_op_count_.store(async_ops_.size(), std::memory_order_release);
}

void WorkerShared::EndThread() {
  RingQueue<WorkerJob> left_over;
  {
    std::lock_guard lock(channel_mutex_);
    receiver_closed_ = true;
    left_over.Swap(jobs_);
  }
  // Dropped unrun: their handles are released and their operations cancelled by their owners.
  while (!left_over.empty()) left_over.pop_front();

  std::unordered_map<const PendingAsyncOp*, std::shared_ptr<PendingAsyncOp>> cancelled;
  {
    std::lock_guard lock(async_ops_mutex_);
    async_ops_closed_ = true;
    cancelled.swap(async_ops_);
    async_op_count_.store(0, std::memory_order_release);
  }
  for (const auto& [key, op] : cancelled) op->CancelForEndedThread();

  {
    std::lock_guard lock(completion_mutex_);
    ended_.store(true, std::memory_order_release);
  }
  completion_cv_.notify_all();
}

// ---- DeviceWorker

DeviceWorker::DeviceWorker(std::shared_ptr<TaskSpawner> spawner)
    : sink_(std::move(spawner)),
      shared_(std::make_shared<WorkerShared>()),
      staging_pool_(std::make_shared<StagingPool>()) {}

std::shared_ptr<DeviceWorker> DeviceWorker::Start(DeviceWorkerOptions options) {
  std::shared_ptr<DeviceWorker> worker(new DeviceWorker(options.spawner));
  try {
    worker->thread_ = std::jthread(&DeviceThreadMain, worker->shared_, std::move(options.spawner),
                                   std::move(options.poll));
  } catch (const std::system_error& error) {
    FatalError(msg::DeviceThreadStartFailed(error.what()));
  }
  RegisterWorker(worker);
  return worker;
}

DeviceWorker::~DeviceWorker() {
  sink_.ClearScopes();
  CloseAndJoin();
  staging_pool_.reset();
  shared_.reset();
  // The lost-promise resolver, the spawner and the device object go with sink_.
}

void DeviceWorker::CloseAndJoin() {
  shared_->CloseSender();
  // Whatever the thread ended with, normal end or a job that ended it, is discarded here.
  if (thread_.joinable()) thread_.join();
}

uint64_t DeviceWorker::Post(WorkerJob job) {
  if (shared_->sender_closed()) FatalError(msg::kDeviceThreadGone);
  if (!shared_->Send(job)) {
    job = WorkerJob();  // drops what the job owns, before the report
    ReportThreadEnded();
    return posted_;
  }
  return ++posted_;
}

void DeviceWorker::WaitFor(uint64_t seq) {
  if (shared_->completed() >= seq) return;
  // Jobs the sleeping device thread has not started would cost its wake-up and this thread's
  // block; running them here costs neither and keeps their order.
  WorkerJob job;
  while (shared_->completed() < seq && shared_->TakeForWaiter(job)) {
    RunJob(*shared_, *sink_.shared_spawner(), job);
    job = WorkerJob();
    shared_->EndWaiterJob();
  }
  if (shared_->completed() >= seq) return;
  for (int pass = 0; pass < kSpinPasses; ++pass) {
    for (int step = 0; step < 4; ++step) CpuRelax();
    if (shared_->completed() >= seq) return;
  }
  if (!shared_->WaitCompleted(seq)) ReportThreadEnded();
}

void DeviceWorker::ReportThreadEnded() {
  sink_.Report(kCurrentScopes, GPUError::Lost(LostReason::kUnknown));
}

void DeviceWorker::FlushErrors() {
  for (ErrorRecord& record : shared_->TakeErrors()) {
    sink_.Report(record.target, std::move(record.error));
  }
  if (shared_->ended()) ReportThreadEnded();
}

void DeviceWorker::Drain() {
  WaitFor(posted_);
  FlushErrors();
}

void DeviceWorker::ReportInOrder(GPUError error) {
  if (!IsIdle() || shared_->errors_pending()) {
    WaitFor(posted_);
    FlushErrors();
  }
  sink_.Report(kCurrentScopes, std::move(error));
}

uint64_t DeviceWorker::PostWithSnapshot(JobFn job, JobRunner runner) {
  if (shared_->errors_pending()) FlushErrors();
  ScopeSnapshot snapshot = sink_.Snapshot();
  return Post(WorkerJob{std::move(job), snapshot, runner});
}

void DeviceWorker::RunNowOrPost(OnceFunction<void()> work) {
  if (IsIdle()) {
    work();
    return;
  }
  Post(WorkerJob{[work = std::move(work)]() mutable -> std::optional<GPUError> {
                   work();
                   return std::nullopt;
                 },
                 ScopeSnapshot::AllAbsent()});
}

PoppedScope DeviceWorker::PopErrorScope() {
  Drain();
  return sink_.PopScope();
}

HandOffCounts ProcessHandOffCounts() {
  HandOffCounts counts;
  counts.doorbell_rings = hand_off_counts.doorbell_rings.load(std::memory_order_relaxed);
  counts.device_sleeps = hand_off_counts.device_sleeps.load(std::memory_order_relaxed);
  counts.blocked_waits = hand_off_counts.blocked_waits.load(std::memory_order_relaxed);
  counts.waiter_jobs = hand_off_counts.waiter_jobs.load(std::memory_order_relaxed);
  return counts;
}

void FlushAllDeviceWorkers() {
  std::vector<std::shared_ptr<DeviceWorker>> live;
  live.reserve(worker_registry.size());
  for (const auto& entry : worker_registry) {
    if (auto worker = entry.lock()) live.push_back(std::move(worker));
  }
  // Not walking the registry while flushing: a flush may release the last reference of a worker.
  for (auto& worker : live) {
    worker->FlushErrors();
    worker.reset();
  }
}

WorkerRegistryCounts CountRegisteredWorkers() {
  WorkerRegistryCounts counts;
  counts.entries = worker_registry.size();
  for (const auto& entry : worker_registry) {
    if (!entry.expired()) ++counts.live;
  }
  return counts;
}

}  // namespace kestrine
