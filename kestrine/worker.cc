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
    std::optional<GPUError> error = RunGuarded(job.run);
    job.run = JobFn();  // the job's own storage goes before its completion is counted
    if (error) {
      shared->QueueError(ErrorRecord{job.snapshot, std::move(*error)});
      // One task per error; whichever flush runs first delivers them all.
      spawner->Spawn([] { FlushAllDeviceWorkers(); });
    }
    shared->CountCompleted();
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
  {
    std::lock_guard lock(channel_mutex_);
    if (receiver_closed_) return false;
    jobs_.push_back(std::move(job));
  }
  channel_cv_.notify_one();
  return true;
}

WorkerShared::Received WorkerShared::Receive(std::optional<std::chrono::nanoseconds> timeout,
                                             WorkerJob& job) {
  std::unique_lock lock(channel_mutex_);
  const uint64_t wakes_seen = wakes_;
  auto ready = [&] { return !jobs_.empty() || sender_closed_ || wakes_ != wakes_seen; };
  if (timeout) {
    channel_cv_.wait_for(lock, *timeout, ready);
  } else {
    channel_cv_.wait(lock, ready);
  }
  if (!jobs_.empty()) {
    job = std::move(jobs_.front());
    jobs_.pop_front();
    return Received::kJob;
  }
  return sender_closed_ ? Received::kClosed : Received::kWake;
}

void WorkerShared::CloseSender() {
  {
    std::lock_guard lock(channel_mutex_);
    sender_closed_ = true;
  }
  channel_cv_.notify_one();
}

bool WorkerShared::sender_closed() const {
  std::lock_guard lock(channel_mutex_);
  return sender_closed_;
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
  std::deque<WorkerJob> left_over;
  {
    std::lock_guard lock(channel_mutex_);
    receiver_closed_ = true;
    left_over.swap(jobs_);
  }
  // Dropped unrun: their handles are released and their operations cancelled by their owners.
  left_over.clear();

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

uint64_t DeviceWorker::PostWithSnapshot(JobFn job) {
  if (shared_->errors_pending()) FlushErrors();
  ScopeSnapshot snapshot = sink_.Snapshot();
  return Post(WorkerJob{std::move(job), snapshot});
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
