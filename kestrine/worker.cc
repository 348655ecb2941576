#include "kestrine/worker.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <utility>

#include "kestrine/messages.h"
#include "platform/thread/futex.h"
#include "platform/thread/thread_name.h"

namespace kestrine {
namespace {

using SpinClock = std::chrono::steady_clock;

// The spin of a wait: 64 passes of 4 pause-and-check steps before blocking.
constexpr int kSpinPasses = 64;

struct ProcessHandOffCounters {
  std::atomic<uint64_t> doorbell_rings{0};
  std::atomic<uint64_t> device_sleeps{0};
  std::atomic<uint64_t> blocked_waits{0};
  std::atomic<uint64_t> waiter_jobs{0};
  std::atomic<uint64_t> device_spins{0};
  std::atomic<uint64_t> spins_caught{0};
  std::atomic<uint64_t> spin_ns{0};
  std::atomic<uint64_t> device_jobs{0};
  std::atomic<uint64_t> device_job_ns{0};
};
ProcessHandOffCounters hand_off_counts;
std::atomic<bool> job_timing{false};
std::atomic<int64_t> device_spin_ns{kDefaultDeviceSpin.count()};

std::chrono::nanoseconds SteadyNow() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::steady_clock::now().time_since_epoch());
}
std::atomic<HoldClock> hold_clock{&SteadyNow};
std::chrono::nanoseconds HoldNow() { return hold_clock.load(std::memory_order_relaxed)(); }

// The calling thread's held rings: whether posts may hold them, how many of its workers hold
// jobs and since when the first of them does, and how deep in TaskScopes the thread is. A worker
// is used on its script thread only, so the count follows its holds; should one end elsewhere
// (a worker released on another thread), the next RingHeldJobs sets the count right.
thread_local int rings_held_on_thread = 0;
thread_local int workers_holding = 0;
thread_local std::chrono::nanoseconds oldest_held_on_thread{0};
thread_local int task_scope_depth = 0;

void HoldStarted(std::chrono::nanoseconds since) {
  if (workers_holding++ == 0) oldest_held_on_thread = since;
}
void HoldEnded() {
  if (workers_holding > 0) --workers_holding;
}

uint64_t NanosecondsSince(SpinClock::time_point start) {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(SpinClock::now() - start).count());
}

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
    if (job_timing.load(std::memory_order_relaxed)) {
      const SpinClock::time_point start = SpinClock::now();
      RunJob(*shared, *spawner, job);
      hand_off_counts.device_jobs.fetch_add(1, std::memory_order_relaxed);
      hand_off_counts.device_job_ns.fetch_add(NanosecondsSince(start), std::memory_order_relaxed);
    } else {
      RunJob(*shared, *spawner, job);
    }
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
  if (receiver_closed_.load(std::memory_order_acquire)) return false;
  jobs_.Push(std::move(job));
  if (receiver_closed_.load(std::memory_order_seq_cst)) {
    // The device thread ended as this job went in and may have emptied the channel before it
    // arrived: what is left goes here.
    DropLeftOver(kWaiterTaker);
    return false;
  }
  return true;
}

bool WorkerShared::device_asleep() const {
  // Read after the push, both sequentially consistent: awake here means the device thread
  // announces its sleep later and then sees the job in its last look.
  return doorbell_.load(std::memory_order_seq_cst) == kAsleep;
}

void WorkerShared::Ring() {
  // Both stores this reads after (a push, a close, a wake, a release of the front) and the
  // device thread's doorbell store before its last look are sequentially consistent: either it
  // sees them and stays awake, or the doorbell is seen set here.
  if (doorbell_.load(std::memory_order_seq_cst) != kAsleep) return;
  if (doorbell_.exchange(kAwake, std::memory_order_seq_cst) != kAsleep) return;
  hand_off_counts.doorbell_rings.fetch_add(1, std::memory_order_relaxed);
  zplatform::FutexWakeOne(doorbell_);
}

bool WorkerShared::TakeForDevice(WorkerJob& job) {
  if (taker_.load(std::memory_order_relaxed) != kDeviceTaker) {
    if (jobs_.empty()) return false;
    uint32_t free = kNoTaker;
    if (!taker_.compare_exchange_strong(free, kDeviceTaker, std::memory_order_acq_rel,
                                        std::memory_order_relaxed)) {
      return false;
    }
  }
  if (jobs_.TryPop(job)) return true;
  // Nothing queued: a waiter may take what comes next.
  taker_.store(kNoTaker, std::memory_order_seq_cst);
  return false;
}

bool WorkerShared::ChannelReady() const {
  return (!jobs_.empty() && taker_.load(std::memory_order_seq_cst) == kNoTaker) ||
         sender_closed_.load(std::memory_order_seq_cst) ||
         wakes_.load(std::memory_order_seq_cst) != wakes_seen_;
}

WorkerShared::Received WorkerShared::Receive(std::optional<std::chrono::nanoseconds> timeout,
                                             WorkerJob& job) {
  // The job before this one is done: the next one queued is taken at once.
  if (TakeForDevice(job)) return Received::kJob;
  if (sender_closed_.load(std::memory_order_acquire) && jobs_.empty()) return Received::kClosed;
  const bool timed = timeout.has_value();
  const auto deadline =
      std::chrono::steady_clock::now() + timeout.value_or(std::chrono::nanoseconds::zero());
  // A post that follows within the spin (a submit right after its finish) is taken without
  // sleeping and without the poster's wake.
  if (const int64_t spin = device_spin_ns.load(std::memory_order_relaxed); spin > 0) {
    const SpinClock::time_point start = SpinClock::now();
    const SpinClock::time_point end = start + std::chrono::nanoseconds(spin);
    bool caught = false;
    for (;;) {
      for (int step = 0; step < 4; ++step) CpuRelax();
      if (ChannelReady()) {
        caught = true;
        break;
      }
      if (SpinClock::now() >= end) break;
    }
    hand_off_counts.spin_ns.fetch_add(NanosecondsSince(start), std::memory_order_relaxed);
    // A ring may have woken this thread onto the poster's own processor, ahead of the poster:
    // the poster gets it back for the rest of its burst before this thread sleeps. Without the
    // yield, each post after that would ring again (measured: 1.56 rings per burst of 64 posts
    // instead of 1.00 with a 1 us spin on a loaded machine).
    if (!caught) {
      std::this_thread::yield();
      caught = ChannelReady();
    }
    hand_off_counts.device_spins.fetch_add(1, std::memory_order_relaxed);
    if (caught) hand_off_counts.spins_caught.fetch_add(1, std::memory_order_relaxed);
  }
  for (;;) {
    // Wakes are taken on every return from here and not on entry: the caller chose `timeout`
    // before calling, so a wake that came in between (an operation registered while nothing
    // was pending) must still end this wait. Whatever returns, the caller re-reads the pending
    // count before its next wait.
    if (TakeForDevice(job)) {
      wakes_seen_ = wakes_.load(std::memory_order_acquire);
      return Received::kJob;
    }
    if (sender_closed_.load(std::memory_order_acquire) && jobs_.empty()) {
      return Received::kClosed;
    }
    const uint64_t wakes = wakes_.load(std::memory_order_acquire);
    if (wakes != wakes_seen_) {
      wakes_seen_ = wakes;
      return Received::kWake;
    }
    std::optional<std::chrono::nanoseconds> left;
    if (timed) {
      left = deadline - std::chrono::steady_clock::now();
      if (*left <= std::chrono::nanoseconds::zero()) return Received::kWake;
    }
    doorbell_.store(kAsleep, std::memory_order_seq_cst);
    if (ChannelReady()) {
      doorbell_.store(kAwake, std::memory_order_relaxed);
      continue;
    }
    hand_off_counts.device_sleeps.fetch_add(1, std::memory_order_relaxed);
    sleeping_.store(true, std::memory_order_seq_cst);
    zplatform::FutexWait(doorbell_, kAsleep, left);
    sleeping_.store(false, std::memory_order_relaxed);
    doorbell_.store(kAwake, std::memory_order_relaxed);
  }
}

bool WorkerShared::TakeForWaiter(WorkerJob& job) {
  if (jobs_.empty()) return false;
  uint32_t free = kNoTaker;
  if (!taker_.compare_exchange_strong(free, kWaiterTaker, std::memory_order_acq_rel,
                                      std::memory_order_relaxed)) {
    return false;  // the device thread runs a job, or is about to take one
  }
  WorkerJob* front = jobs_.Front();
  if (front != nullptr && front->runner == JobRunner::kDeviceThreadOrWaiter &&
      jobs_.TryPop(job)) {
    hand_off_counts.waiter_jobs.fetch_add(1, std::memory_order_relaxed);
    return true;
  }
  LetGoAsWaiter();
  return false;
}

void WorkerShared::EndWaiterJob() { LetGoAsWaiter(); }

void WorkerShared::LetGoAsWaiter() { taker_.store(kNoTaker, std::memory_order_seq_cst); }

void WorkerShared::DropLeftOver(Taker taker) {
  if (taker_.load(std::memory_order_relaxed) != taker) {
    uint32_t free = kNoTaker;
    while (!taker_.compare_exchange_weak(free, taker, std::memory_order_acq_rel,
                                         std::memory_order_relaxed)) {
      free = kNoTaker;
      std::this_thread::yield();
    }
  }
  // Dropped unrun, in order: their handles are released and their operations cancelled by
  // their owners.
  WorkerJob left;
  while (jobs_.TryPop(left)) left = WorkerJob();
  taker_.store(kNoTaker, std::memory_order_seq_cst);
}

void WorkerShared::CloseSender() {
  sender_closed_.store(true, std::memory_order_seq_cst);
  Ring();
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
  completed_.fetch_add(1, std::memory_order_seq_cst);
  // A waiter announces itself before it reads the count: either it sees this job counted or it
  // is seen here.
  if (blocked_waiters_.load(std::memory_order_seq_cst) == 0) return;
  { std::lock_guard lock(completion_mutex_); }
  completion_cv_.notify_all();
}

bool WorkerShared::WaitCompleted(uint64_t seq) {
  hand_off_counts.blocked_waits.fetch_add(1, std::memory_order_relaxed);
  blocked_waiters_.fetch_add(1, std::memory_order_seq_cst);
  bool reached = false;
  {
    std::unique_lock lock(completion_mutex_);
    for (;;) {
      if (completed_.load(std::memory_order_seq_cst) >= seq) {
        reached = true;
        break;
      }
      if (ended_.load(std::memory_order_acquire)) break;
      completion_cv_.wait(lock);
    }
  }
  blocked_waiters_.fetch_sub(1, std::memory_order_relaxed);
  return reached;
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
  wakes_.fetch_add(1, std::memory_order_seq_cst);
  Ring();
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
  receiver_closed_.store(true, std::memory_order_seq_cst);
  DropLeftOver(kDeviceTaker);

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
  EndHold();  // the close rings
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
  const bool was_idle = shared_->completed() == posted_;
  if (!shared_->Send(job)) {
    job = WorkerJob();  // drops what the job owns, before the report
    ReportThreadEnded();
    return posted_;
  }
  ++posted_;
  if (!shared_->device_asleep()) {
    EndHold();  // an awake device thread takes them all
    return posted_;
  }
  if (rings_held_on_thread == 0) {
    RingHeld();  // nothing would ring at the task's end
    return posted_;
  }
  const std::chrono::nanoseconds now = HoldNow();
  if (was_idle || held_jobs_ == 0) {
    // Nothing older is outstanding: the hold starts with this job.
    EndHold();
    held_jobs_ = 1;
    held_since_ = now;
    HoldStarted(now);
    return posted_;
  }
  if (++held_jobs_ > kMaxHeldJobs || now - held_since_ >= kMaxRingDelay) RingHeld();
  return posted_;
}

void DeviceWorker::RingHeld() {
  EndHold();
  // Held jobs a waiter ran meanwhile need no ring.
  if (shared_->completed() != posted_) shared_->Ring();
}

void DeviceWorker::EndHold() {
  if (held_jobs_ == 0) return;
  held_jobs_ = 0;
  HoldEnded();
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
  // Whatever is left is the device thread's: either jobs only it may run, or jobs behind the one
  // it runs, or jobs after `seq`. It may have gone to sleep while this thread held the front.
  if (shared_->has_queued()) shared_->Ring();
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
  EndHold();  // all ran
  FlushErrors();
}

void DeviceWorker::ReportInOrder(GPUError error) {
  if (!IsIdleBeforePost() || shared_->errors_pending()) {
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
  if (IsIdleBeforePost()) {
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
  counts.device_spins = hand_off_counts.device_spins.load(std::memory_order_relaxed);
  counts.spins_caught = hand_off_counts.spins_caught.load(std::memory_order_relaxed);
  counts.spin_ns = hand_off_counts.spin_ns.load(std::memory_order_relaxed);
  counts.device_jobs = hand_off_counts.device_jobs.load(std::memory_order_relaxed);
  counts.device_job_ns = hand_off_counts.device_job_ns.load(std::memory_order_relaxed);
  return counts;
}

void SetHandOffJobTiming(bool on) { job_timing.store(on, std::memory_order_relaxed); }

void SetDeviceSpin(std::chrono::nanoseconds spin) {
  device_spin_ns.store(std::max<int64_t>(spin.count(), 0), std::memory_order_relaxed);
}

void SetHoldClock(HoldClock clock) {
  hold_clock.store(clock != nullptr ? clock : &SteadyNow, std::memory_order_relaxed);
}

void HoldRingsOnThisThread() { ++rings_held_on_thread; }

void StopHoldingRingsOnThisThread() {
  if (rings_held_on_thread > 0) --rings_held_on_thread;
  RingHeldJobs();
}

void RingHeldJobs() {
  if (workers_holding == 0) return;
  // A ring neither registers nor releases a worker, so the registry is walked in place.
  for (const auto& entry : worker_registry) {
    if (std::shared_ptr<DeviceWorker> worker = entry.lock(); worker && worker->held_jobs() > 0) {
      worker->RingHeld();
    }
  }
  workers_holding = 0;
}

void RingHeldJobsAfterCheckpoint() {
  if (workers_holding == 0) return;
  if (task_scope_depth > 0 && HoldNow() - oldest_held_on_thread < kMaxRingDelay) return;
  RingHeldJobs();
}

TaskScope::TaskScope() { ++task_scope_depth; }

TaskScope::~TaskScope() {
  if (--task_scope_depth == 0) RingHeldJobs();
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
