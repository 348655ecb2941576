#include "host/src/presentation/reflex_sleep_gate.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>

#include "host/src/presentation/presentation_messages.h"
#include "platform/thread/thread_name.h"
#include "platform/window/front.h"

namespace zantrel_host::presentation {

namespace {

struct SleepJob {
  ReflexSleepFn sleep;
  uint64_t token = 0;
  uint64_t number = 0;
};

bool Ask(const std::function<bool()>& hook) { return hook && hook(); }

float ElapsedMs(int64_t t0, int64_t t1) {
  return static_cast<float>(static_cast<double>(t1 - t0) * 1000.0 / zplatform::kClockFrequency);
}

zb::Status SpawnJthread(std::jthread& thread, std::function<void(std::stop_token)> body) {
  try {
    thread = std::jthread(std::move(body));
  } catch (const std::system_error& e) {
    return zb::MakeError(zb::ErrorKind::kInternal, e.what());
  }
  zplatform::SetThreadName(thread, msg::kReflexSleepThreadName);
  return zb::Ok();
}

}  // namespace

// What the gate shares with its thread: the jobs (at most one waits at a time), the number of the
// last finished job and the sleep samples.
struct ReflexSleepGate::Worker {
  std::mutex mutex;
  std::condition_variable_any job_ready;
  std::deque<SleepJob> jobs;  // guarded by mutex
  bool closed = false;        // guarded by mutex; set when the thread ends
  std::atomic<uint64_t> finished{0};
  std::shared_ptr<SleepSeries> samples = std::make_shared<SleepSeries>();

  bool Send(SleepJob job) {
    {
      std::lock_guard lock(mutex);
      if (closed) return false;
      jobs.push_back(std::move(job));
    }
    job_ready.notify_one();
    return true;
  }

  std::optional<SleepJob> Receive(std::stop_token stop) {
    std::unique_lock lock(mutex);
    if (!job_ready.wait(lock, stop, [&] { return !jobs.empty(); })) return std::nullopt;
    SleepJob job = std::move(jobs.front());
    jobs.pop_front();
    return job;
  }

  void Close() {
    std::lock_guard lock(mutex);
    closed = true;
  }
};

ReflexSleepHooks PlatformReflexSleepHooks() {
  ReflexSleepHooks hooks;
  hooks.prio_enabled = zplatform::window::PrioEnabled;
  hooks.window_in_front = zplatform::window::WindowInFront;
  return hooks;
}

ReflexSleepGate::ReflexSleepGate(std::function<void()> waker, ReflexSleepHooks hooks,
                                 zplatform::Clock& clock)
    : waker_(std::move(waker)), hooks_(std::move(hooks)), clock_(clock) {
  if (!hooks_.set_priority) hooks_.set_priority = zplatform::window::SetCurrentThreadPriority;
  if (!hooks_.spawn) hooks_.spawn = SpawnJthread;
}

ReflexSleepGate::~ReflexSleepGate() = default;

void ReflexSleepGate::SleepInline(const ReflexSleepFn& sleep, uint64_t token) {
  const int64_t t0 = clock_.Now();
  sleep(token);
  const int64_t t1 = clock_.Now();
  if (inline_sleeps_ms.size() < kSampleCapacity) inline_sleeps_ms.push_back(ElapsedMs(t0, t1));
}

bool ReflexSleepGate::EnsureWorker() {
  if (worker_) return true;
  auto worker = std::make_shared<Worker>();
  // The thread keeps its own references: the gate may go while a sleep still runs.
  const zb::Status started = hooks_.spawn(
      thread_, [worker, waker = waker_, hooks = hooks_, &clock = clock_](std::stop_token stop) {
        Main(std::move(stop), worker, waker, hooks, clock);
      });
  if (!started.ok()) return false;
  worker_ = std::move(worker);
  thread_sleeps = worker_->samples;
  return true;
}

bool ReflexSleepGate::SleepAsync(ReflexSleepSource* source) {
  if (source == nullptr) return true;
  if (in_flight_ && worker_ &&
      worker_->finished.load(std::memory_order_acquire) >= in_flight_job_) {
    in_flight_ = false;
    ready_ = true;
    ready_token_ = in_flight_token_;
  }
  if (ready_) return true;
  if (in_flight_) return false;
  if (!source->Gating()) return true;
  const ReflexSleepFn sleep = source->SleepFunction();
  if (!sleep) return true;
  const std::optional<uint64_t> token = source->NewFrameToken();
  if (!token || *token == 0) return true;

  // Without a thread the sleep runs here, once, and the tick goes with its token: waiting for a
  // job nobody can finish would stop the page for good. The next frame tries the thread again.
  const uint64_t number = job_counter_ + 1;
  if (!EnsureWorker() || !worker_->Send(SleepJob{sleep, *token, number})) {
    SleepInline(sleep, *token);
    ready_ = true;
    ready_token_ = *token;
    return true;
  }
  job_counter_ = number;
  in_flight_ = true;
  in_flight_job_ = number;
  in_flight_token_ = *token;
  return false;
}

std::optional<uint64_t> ReflexSleepGate::Sleep(ReflexSleepSource* source) {
  grants += 1;
  if (source == nullptr) return std::nullopt;
  if (ready_) {
    ready_ = false;
    return ready_token_;
  }
  const std::optional<uint64_t> token = source->NewFrameToken();
  if (!token || *token == 0) return std::nullopt;
  const ReflexSleepFn sleep = source->SleepFunction();
  if (sleep) SleepInline(sleep, *token);
  return token;
}

void ReflexSleepGate::Main(std::stop_token stop, std::shared_ptr<Worker> worker,
                           std::function<void()> waker, ReflexSleepHooks hooks,
                           zplatform::Clock& clock) {
  zplatform::SetCurrentThreadName(msg::kReflexSleepThreadName);
  std::optional<zplatform::window::ThreadPriority> priority_set;
  // Time-critical only while the game window is in front: the sleep then ends on time and the
  // tick goes out at once; in the background it must not take the CPU from the front window.
  const auto follow_front = [&] {
    if (!Ask(hooks.prio_enabled)) return;
    const auto wanted = Ask(hooks.window_in_front)
                            ? zplatform::window::ThreadPriority::kTimeCritical
                            : zplatform::window::ThreadPriority::kNormal;
    if (priority_set != wanted) {
      hooks.set_priority(wanted);
      priority_set = wanted;
    }
  };
  follow_front();
  while (std::optional<SleepJob> job = worker->Receive(stop)) {
    follow_front();
    const int64_t t0 = clock.Now();
    job->sleep(job->token);
    const int64_t t1 = clock.Now();
    {
      std::lock_guard lock(worker->samples->mutex);
      if (worker->samples->ms.size() < ReflexSleepGate::kSampleCapacity) {
        worker->samples->ms.push_back(ElapsedMs(t0, t1));
      }
    }
    worker->finished.store(job->number, std::memory_order_release);
    if (waker) waker();
  }
  worker->Close();
}

}  // namespace zantrel_host::presentation
