// The device thread. Every device a script obtains gets one "webgpu-device" thread and one
// DeviceWorker, the per-device record that every binding object of the device holds. The script
// thread calls the WebGPU implementation directly for almost everything; submits, encoder
// finishes and presents are always handed to the device thread as jobs, and writes, map and
// work-done requests, unmaps, destroys and releases are handed over while it still has jobs
// queued, so that the implementation sees the calls in the order the script made them.
//
// The hand-off costs an enqueue, not a wake-up, where it can: the channel takes no lock, the
// device thread spins a little before it sleeps so that a finish and its submit land in one
// wake, and a script thread that waits for jobs the sleeping device thread has not started runs
// the ones marked for it itself, one at a time and in order, instead of waking the thread and
// blocking.
//
// On a script thread whose task ends are reported (HoldRingsOnThisThread), a post into a
// sleeping device thread does not ring its doorbell at once: the script thread often waits for
// the job itself moments later (the canvas present drains the frame's finish and submit) and
// then runs it without any wake-up. The ring is held until the first of: the end of
// the current task (a microtask checkpoint outside a TaskScope, or the TaskScope's end), a wait
// for the device thread that cannot run the jobs itself (every wait path goes through WaitFor),
// an idle test that finds jobs outstanding, a post or checkpoint that finds the oldest held job
// older than kMaxRingDelay, more than kMaxHeldJobs held jobs, a map or work-done request posted
// behind them (only the device thread's poll settles its promise), or the device's shutdown. So
// work is held behind a long task by at most kMaxRingDelay unless the task makes no further call
// that reaches the device thread; then until the task ends.
//
// Sequence numbers: the script thread counts posted jobs, the device thread counts completed
// ones; job n has run exactly when completed >= n, and the device thread is idle when the two
// are equal. A job's error is queued (with the ScopeSnapshot taken when it was posted) before
// its completion is counted, so a wait for job n followed by a flush delivers its error.
//
// Nothing here knows the script engine or the WebGPU implementation: jobs are plain callables,
// script-side delivery goes through a TaskSpawner and the error sink's targets, and the
// implementation's callbacks are driven by a poll function the owner supplies.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "kestrine/error_scope.h"
#include "kestrine/error_sink.h"
#include "kestrine/spsc_queue.h"
#include "kestrine/staging_pool.h"
#include "kestrine/worker_tasks.h"

namespace kestrine {

// Writes `message` and a line feed to standard error and aborts.
[[noreturn]] void FatalError(std::string_view message);

// A job's body: runs once on the device thread and owns everything it needs. Its inline room
// holds the largest job the binding posts (an encoder finish with its labels), so a post
// allocates nothing.
inline constexpr size_t kJobInlineBytes = 160;
using JobFn = OnceFunction<std::optional<GPUError>(), kJobInlineBytes>;

// Who may run a job. A job that touches nothing tied to the device thread (its own handles and
// cells, the error capture) may be run by a script thread waiting for it.
enum class JobRunner : uint8_t {
  kDeviceThread,
  kDeviceThreadOrWaiter,
};

struct WorkerJob {
  JobFn run;
  ScopeSnapshot snapshot;
  JobRunner runner = JobRunner::kDeviceThread;
};

// What the hand-off cost so far, process-wide: the events that make a thread sleep or wake and
// where the device thread's time goes (the benchmarks report them per frame). Each is counted on
// a path that already makes a system call, spins or runs a job, never on the enqueue itself.
struct HandOffCounts {
  uint64_t doorbell_rings = 0;  // posts that woke the sleeping device thread
  uint64_t device_sleeps = 0;   // times the device thread blocked for lack of jobs
  uint64_t blocked_waits = 0;   // waits of a script thread that had to block
  uint64_t waiter_jobs = 0;     // jobs a waiting script thread ran itself
  uint64_t device_spins = 0;    // spins of the device thread before it would sleep
  uint64_t spins_caught = 0;    // of those, spins that a post (or a wake) ended, the yield after
                                // the spin included
  uint64_t spin_ns = 0;         // the device thread's time in those spins, without the yield
  uint64_t device_jobs = 0;     // jobs the device thread ran and its time inside them, both
  uint64_t device_job_ns = 0;   // counted only while job timing is on
};
HandOffCounts ProcessHandOffCounts();
// Job timing costs two clock reads and two shared counters per job, so only a benchmark that
// reports it turns it on.
void SetHandOffJobTiming(bool on);

// How long the device thread spins before it sleeps once it finds no job: a post within the spin
// is taken without waking anything (a submit right after its finish), a post after it costs
// the poster a doorbell ring and the thread a wake-up, and the spin itself costs the process
// CPU whenever nothing comes. Bounded in time, not in pause instructions: a pause takes from
// about 10 to over 100 cycles depending on the processor. After the spin the thread yields its
// processor once before it sleeps (see Receive). Chosen by hal_canvas_bench and
// device_thread_post_bench: in a canvas frame no spin ever catches a post (the finish's ring
// wakes the thread, the submit is queued by the time it runs, and nothing follows until the next
// frame), so the spin is mostly lost; the yield, not a longer spin, keeps a burst of posts to
// one ring.
inline constexpr std::chrono::nanoseconds kDefaultDeviceSpin{1000};
// Process-wide, read at every spin; benchmarks compare budgets, tests use 0 to sleep at once.
void SetDeviceSpin(std::chrono::nanoseconds spin);

// How long a post may leave a sleeping device thread's doorbell unrung, and how many jobs. A
// script thread about to wait runs the held jobs itself well within the delay (the canvas
// frame's finish and submit are drained a few microseconds later); a task that goes on without
// waiting has its work rung by its next post or checkpoint past the delay.
inline constexpr std::chrono::nanoseconds kMaxRingDelay{100'000};
inline constexpr uint32_t kMaxHeldJobs = 64;
// The clock of the held rings, on the steady clock's scale. Process-wide; tests set a clock of
// their own to step held jobs past kMaxRingDelay deterministically, null restores the steady
// clock.
using HoldClock = std::chrono::nanoseconds (*)();
void SetHoldClock(HoldClock clock);

// Script thread: posts hold their rings only on a thread whose task ends ring them, that is
// between these two calls (counted: several runtimes may share a thread). The binding makes the
// calls for each runtime with its checkpoint hook; elsewhere (native users of a worker, its
// tests) every post into a sleeping device thread rings at once. The stop rings what is held.
void HoldRingsOnThisThread();
void StopHoldingRingsOnThisThread();
// Script thread: rings the doorbell of every device thread of this thread's workers that sleeps
// in front of held jobs. Called at the end of every task.
void RingHeldJobs();
// Script thread, after every microtask checkpoint: a task's end, unless inside a TaskScope; then
// it rings only jobs held longer than kMaxRingDelay.
void RingHeldJobsAfterCheckpoint();
// One task of the host that runs script in several calls, each ending with a microtask
// checkpoint: the rendering update (the animation-frame callbacks, then the canvas present,
// which drains what they posted). Held rings wait for its end, as in one task. Scopes nest; the
// outermost one's end rings.
class TaskScope {
 public:
  TaskScope();
  ~TaskScope();
  TaskScope(const TaskScope&) = delete;
  TaskScope& operator=(const TaskScope&) = delete;
};

// An asynchronous operation waiting for the implementation's callback. While any is pending the
// device thread polls the implementation; should the thread end first, it cancels them.
class PendingAsyncOp {
 public:
  virtual ~PendingAsyncOp() = default;
  // Any thread, at most once per op, never under a lock of the WorkerShared.
  virtual void CancelForEndedThread() = 0;
};

// How often the device thread polls the implementation while asynchronous operations are
// pending. A blocking wait inside the implementation would hold the device's lock for the whole
// wait (measured: object creation on another thread stalled 128 ms behind it); one poll costs
// about 0.3 us.
inline constexpr std::chrono::microseconds kAsyncPollPeriod{1000};

// The state a DeviceWorker shares with its device thread; safe to use from both.
class WorkerShared {
 public:
  // ---- Job channel: unbounded, first in first out, one sender and one receiver, no lock; its
  // slots are reused, so a post allocates nothing once the channel has seen its deepest burst.
  // Script thread. False when the device thread has ended: the job is then dropped (its slot
  // emptied) and the caller only clears what is left of it. Rings nothing: a sent job is seen by
  // a device thread that is awake (or on its way to sleep), and one that sleeps needs Ring.
  bool Send(WorkerJob& job);
  // After a Send: the device thread sleeps (or is about to) without having seen the job.
  bool device_asleep() const;
  // The device thread is past its last look at the channel and blocks (or is about to): a job
  // sent now waits for a ring. For tests that must hold a job deterministically.
  bool device_sleeping() const { return sleeping_.load(std::memory_order_seq_cst); }
  // Any thread: wakes the device thread when it sleeps; once per sleep, however many ring.
  void Ring();
  bool has_queued() const { return !jobs_.empty(); }
  enum class Received { kJob, kWake, kClosed };
  // Device thread: the next job, or kWake after `timeout` (or when an asynchronous operation
  // was registered), or kClosed once the sender closed and every job was taken. Never returns a
  // job while a waiter runs one; a job it returns is the thread's until it calls
  // CountCompleted, and the channel's front stays the thread's until its next Receive.
  Received Receive(std::optional<std::chrono::nanoseconds> timeout, WorkerJob& job);
  // Script thread, waiting: the next job when the device thread is not running one and the job
  // may be run by a waiter. The caller runs it, calls CountCompleted, then EndWaiterJob. Neither
  // rings: a waiter that stops taking jobs with jobs still queued rings (a device thread that
  // found the front taken may have gone to sleep meanwhile).
  bool TakeForWaiter(WorkerJob& job);
  void EndWaiterJob();
  // Script thread, at shutdown: the thread runs what is queued, then ends.
  void CloseSender();
  bool sender_closed() const;

  // ---- Errors of jobs, in the order the thread produced them.
  void QueueError(ErrorRecord record);
  // Empty without locking when nothing is pending; otherwise clears the flag and takes them all.
  std::vector<ErrorRecord> TakeErrors();
  bool errors_pending() const { return errors_pending_.load(std::memory_order_acquire); }

  // ---- Completion.
  uint64_t completed() const { return completed_.load(std::memory_order_acquire); }
  // Device thread: counts a finished job and wakes every waiter.
  void CountCompleted();
  // Script thread: blocks without a time limit until completed >= seq; false when the device
  // thread ended first (the job will never run).
  bool WaitCompleted(uint64_t seq);
  // True once the device thread has ended, for whatever reason.
  bool ended() const { return ended_.load(std::memory_order_acquire); }

  // ---- Asynchronous operations waiting on the implementation.
  // False when the device thread has ended (nothing would poll for the op).
  bool BeginAsyncOp(std::shared_ptr<PendingAsyncOp> op);
  void EndAsyncOp(const PendingAsyncOp* op);
  bool async_ops_pending() const { return async_op_count_.load(std::memory_order_acquire) > 0; }

  // Device thread, as it ends: refuses later sends and drops the jobs left over, cancels the
  // pending operations, then marks the thread ended and wakes every waiter.
  void EndThread();

 private:
  // Who holds the channel's front: only the holder takes jobs, and it counts a job it took as
  // completed before it lets go, which keeps the jobs in order whichever thread runs them. The
  // device thread keeps it from one job to the next while jobs are queued.
  enum Taker : uint32_t { kNoTaker = 0, kDeviceTaker = 1, kWaiterTaker = 2 };
  // The doorbell, a futex word: kAsleep from just before the device thread looks at the channel
  // a last time until it wakes. Whoever rings swaps it back to kAwake, so a burst of posts rings
  // once.
  enum Doorbell : uint32_t { kAwake = 0, kAsleep = 1 };

  // Device thread: takes the front (when free and a job waits) and the next job.
  bool TakeForDevice(WorkerJob& job);
  // Something for the device thread: a job it may take, the sender's end or a wake.
  bool ChannelReady() const;
  void LetGoAsWaiter();
  // Takes the front as `taker` once free (the holder is about to let go) and drops every job
  // left; then lets go. For a channel whose receiver has closed.
  void DropLeftOver(Taker taker);

  SpscQueue<WorkerJob> jobs_;
  std::atomic<uint32_t> taker_{kNoTaker};
  std::atomic<uint32_t> doorbell_{kAwake};
  std::atomic<bool> sleeping_{false};
  // Post reads it without ordering: only the script thread writes it.
  std::atomic<bool> sender_closed_{false};
  // Set by the ending device thread before it drops what is queued; a send that finds it set
  // after its push drops what is left itself.
  std::atomic<bool> receiver_closed_{false};
  std::atomic<uint64_t> wakes_{0};
  // The wakes the device thread has taken, over all its receives. Device thread only.
  uint64_t wakes_seen_ = 0;

  std::mutex errors_mutex_;
  std::vector<ErrorRecord> errors_;  // guarded by errors_mutex_
  // Set after a record is queued (outside the lock), cleared before the queue is taken: a
  // record landing in between is taken by the current flush, and the next finds the queue empty.
  std::atomic<bool> errors_pending_{false};

  // Written by whoever holds the channel's front (the device thread, or a waiter while the
  // device thread holds none); read without a lock by the idle test and the spin. The store
  // publishes the job's effects (records, cells) to a reader that sees the count.
  std::atomic<uint64_t> completed_{0};
  // Script threads blocked (or about to block) on completion_cv_: a count that finds none wakes
  // nobody and takes no lock.
  std::atomic<uint32_t> blocked_waiters_{0};
  std::mutex completion_mutex_;  // guards no data: pairs with completion_cv_
  std::condition_variable completion_cv_;
  std::atomic<bool> ended_{false};

  std::mutex async_ops_mutex_;
  std::unordered_map<const PendingAsyncOp*, std::shared_ptr<PendingAsyncOp>>
      async_ops_;  // guarded by async_ops_mutex_
  std::atomic<size_t> async_op_count_{0};
  bool async_ops_closed_ = false;  // guarded by async_ops_mutex_
};

struct DeviceWorkerOptions {
  std::shared_ptr<TaskSpawner> spawner;
  // Runs on the device thread while asynchronous operations are pending, every kAsyncPollPeriod
  // and after every job, so the implementation's completion callbacks fire. May be empty.
  std::function<void()> poll;
};

class DeviceWorker {
 public:
  // Starts the "webgpu-device" thread (fatal, msg::kDeviceThreadStartFailed, when it cannot)
  // and registers the worker with the calling (script) thread's registry.
  static std::shared_ptr<DeviceWorker> Start(DeviceWorkerOptions options);
  DeviceWorker(const DeviceWorker&) = delete;
  DeviceWorker& operator=(const DeviceWorker&) = delete;
  // The last reference: drops the error scopes, closes the channel and joins the thread (which
  // runs every job still queued first), then the rest. Errors of those last jobs are dropped.
  ~DeviceWorker();

  // ---- Job protocol (script thread).
  // Posts a job; its sequence number. The first job of a device is number 1. When the device
  // thread has ended, the job is dropped, the device is reported lost (reason unknown) and the
  // posted count stays. Fatal (msg::kDeviceThreadGone) after shutdown. A job posted into a
  // sleeping device thread is held (see the top of this file).
  uint64_t Post(WorkerJob job);
  // Returns once job `seq` and every job before it have run (0 and reached numbers at once):
  // first runs the jobs a waiter may run while the device thread sleeps, then rings, spins a
  // little and waits without time limit. When the device thread has ended first, reports the
  // device lost (reason unknown) and returns.
  void WaitFor(uint64_t seq);
  // Rings held jobs when it finds the device thread busy: whoever polls it waits for them.
  bool IsIdle() {
    if (shared_->completed() == posted_) return true;
    if (held_jobs_ > 0) RingHeld();
    return false;
  }
  // The idle test of an inline-when-idle route: a busy answer is followed by a post, whose hold
  // rules apply, so it rings nothing.
  bool IsIdleBeforePost() const { return shared_->completed() == posted_; }
  uint64_t posted() const { return posted_; }
  // Rings the doorbell for the jobs this worker holds, if any.
  void RingHeld();
  // Jobs posted into the sleeping device thread since its doorbell last rang (0 once rung).
  uint32_t held_jobs() const { return held_jobs_; }

  // ---- Error delivery (script thread).
  // Reports every queued job error, oldest first, each with its own target; then, when the
  // device thread has ended, the loss of the device.
  void FlushErrors();
  // WaitFor(posted) then FlushErrors: every job posted so far has run and its errors are in.
  void Drain();
  // The inline-error pattern: an error found on the script thread is reported after every job
  // posted before it has run and delivered its errors (waiting only when the thread is busy or
  // errors are pending), to the scopes open now.
  void ReportInOrder(GPUError error);
  void ReportError(const ScopeTarget& target, GPUError error) {
    sink_.Report(target, std::move(error));
  }

  // ---- The post helpers.
  // Flushes pending thread errors first (so they reach the scopes still open), takes the scope
  // snapshot and posts.
  uint64_t PostWithSnapshot(JobFn job, JobRunner runner = JobRunner::kDeviceThread);
  // Runs `work` now when the device thread is idle, else posts it with an all-absent snapshot
  // behind the queued jobs. Releases and destroys: they report nothing.
  void RunNowOrPost(OnceFunction<void()> work);

  // ---- Error scopes (script thread).
  void PushErrorScope(GPUErrorFilter filter) { sink_.PushScope(filter); }
  // Drains, then pops (the body of popErrorScope).
  PoppedScope PopErrorScope();
  ScopeSnapshot TakeScopeSnapshot() const { return sink_.Snapshot(); }
  DeviceErrorSink& error_sink() { return sink_; }
  bool lost() const { return sink_.lost(); }

  const std::shared_ptr<StagingPool>& staging_pool() const { return staging_pool_; }
  const std::shared_ptr<WorkerShared>& shared() const { return shared_; }
  const std::shared_ptr<TaskSpawner>& spawner() const { return sink_.shared_spawner(); }

 private:
  explicit DeviceWorker(std::shared_ptr<TaskSpawner> spawner);
  void CloseAndJoin();
  // Forgets the held jobs (they ran, or the device thread takes them).
  void EndHold();
  void ReportThreadEnded();

  DeviceErrorSink sink_;
  std::shared_ptr<WorkerShared> shared_;
  std::shared_ptr<StagingPool> staging_pool_;
  uint64_t posted_ = 0;
  // The held ring: jobs posted into the sleeping device thread without a ring, and the hold
  // clock's time of the first of them. Script thread only, like posted_.
  uint32_t held_jobs_ = 0;
  std::chrono::nanoseconds held_since_{0};
  std::jthread thread_;
};

// Runs FlushErrors on every live worker registered on the calling (script) thread, in
// registration order. The body of the task the device thread queues after each error.
void FlushAllDeviceWorkers();

// Workers registered on the calling thread whose entries are still in its registry (dead
// entries stay until the next registration), and how many of them are alive.
struct WorkerRegistryCounts {
  size_t entries = 0;
  size_t live = 0;
};
WorkerRegistryCounts CountRegisteredWorkers();

}  // namespace kestrine
