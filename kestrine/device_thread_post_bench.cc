// What a post to the device thread costs the script thread, against an enqueue of the same job
// into a queue of the script thread's own. The jobs carry what an encoder finish carries (an
// encoder reference, a label, the command buffer's cell and its origin), so the figures include
// moving a finish-sized job. Three figures per job, over bursts of 64 posts:
//   - the enqueue alone: the job moved into a RingQueue of this thread;
//   - a post while the device thread runs a job: nothing to wake, only the hand-off;
//   - a post into a sleeping device thread: the burst rings the doorbell once;
//   - the same on a thread that holds its rings until its task ends (a script thread): the burst
//     is the task, its end rings once (timed with the burst), and each post reads the hold's
//     clock instead.
// Per burst it also counts the doorbell rings and the heap allocations on the script thread after
// the warm-up bursts, which make the channel's segments: a backlog of 64 or 65 jobs spans two or
// three segments of 64 slots depending on where in a segment it starts, and each burst starts
// one slot further on, so 64 bursts meet every start. A burst during which the kernel took the
// script thread off its processor (an involuntary context switch) is counted apart: its poster
// may stop for longer than any bounded spin of the device thread, which then sleeps mid-burst
// and is rung again.
// No library and no script engine: jobs are plain callables.
//
//   device_thread_post_bench [benchmark flags]
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "base/allocation_count.h"
#include "kestrine/ring_queue.h"
#include "kestrine/worker.h"

namespace kestrine {
namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

constexpr int kBurst = 64;
constexpr int kWarmUpBursts = 64;
constexpr int kIterations = 2000;

namespace {

class NoTasks final : public TaskSpawner {
 public:
  void Spawn(ScriptTask) override {}
};

// What a finish job owns, by size and kind: handles are plain words here.
struct FinishLike {
  uintptr_t encoder = 1;
  std::optional<std::string> label;
  std::shared_ptr<std::atomic<uint64_t>> ran;
  std::optional<std::array<uintptr_t, 10>> origin;
};

JobFn FinishSizedJob(const std::shared_ptr<std::atomic<uint64_t>>& ran) {
  return [state = FinishLike{1, std::nullopt, ran, std::nullopt}]() mutable
         -> std::optional<GPUError> {
    state.ran->fetch_add(1, std::memory_order_relaxed);
    return std::nullopt;
  };
}

// Holds the device thread inside a job until released.
class Hold {
 public:
  JobFn Job() {
    return [this]() -> std::optional<GPUError> {
      std::unique_lock lock(mutex_);
      cv_.wait(lock, [this] { return released_; });
      released_ = false;
      return std::nullopt;
    };
  }
  void Release() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    cv_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool released_ = false;
};

// Involuntary context switches of the calling thread so far.
uint64_t Descheduled() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return static_cast<uint64_t>(usage.ru_nivcsw);
}

struct Figures {
  double ns_per_job = 0;
  double rings_per_burst = 0;
  // The same over the bursts the script thread ran through without being descheduled, and how
  // many bursts were.
  double rings_per_whole_burst = 0;
  uint64_t whole_bursts = 0;
  uint64_t descheduled_bursts = 0;
  double allocations_per_job = 0;
  uint64_t allocations_after_warm_up = 0;
};
Figures g_enqueue;
Figures g_post_busy;
Figures g_post_asleep;
Figures g_post_held;

// Runs `burst` once per iteration, timing only it; the figures per job.
template <typename Setup, typename Burst, typename After>
void TimeBursts(benchmark::State& state, Figures& out, Setup&& setup, Burst&& burst,
                After&& after) {
  double seconds = 0;
  uint64_t jobs = 0;
  uint64_t allocated = 0;
  uint64_t rings = 0;
  uint64_t whole_rings = 0;
  int bursts = 0;
  for (auto _ : state) {
    setup();
    const uint64_t switches_before = Descheduled();
    const uint64_t rings_before = ProcessHandOffCounts().doorbell_rings;
    zb::StartCountingAllocations();
    const auto start = Clock::now();
    burst();
    const auto end = Clock::now();
    const uint64_t allocations = zb::StopCountingAllocations();
    const uint64_t burst_rings = ProcessHandOffCounts().doorbell_rings - rings_before;
    rings += burst_rings;
    if (Descheduled() == switches_before) {
      ++out.whole_bursts;
      whole_rings += burst_rings;
    } else {
      ++out.descheduled_bursts;
    }
    if (++bursts > kWarmUpBursts) allocated += allocations;
    after();
    seconds += std::chrono::duration<double>(end - start).count();
    jobs += kBurst;
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
  out.ns_per_job = seconds * 1e9 / static_cast<double>(jobs);
  out.rings_per_burst = static_cast<double>(rings) / static_cast<double>(state.iterations());
  if (out.whole_bursts > 0) {
    out.rings_per_whole_burst =
        static_cast<double>(whole_rings) / static_cast<double>(out.whole_bursts);
  }
  out.allocations_per_job =
      static_cast<double>(allocated) / static_cast<double>(jobs - kWarmUpBursts * kBurst);
  out.allocations_after_warm_up = allocated;
  state.counters["ns_per_job"] = out.ns_per_job;
}

void BM_Enqueue(benchmark::State& state) {
  auto ran = std::make_shared<std::atomic<uint64_t>>(0);
  RingQueue<WorkerJob> queue;
  TimeBursts(
      state, g_enqueue, [] {},
      [&] {
        for (int i = 0; i < kBurst; ++i) {
          queue.push_back(WorkerJob{FinishSizedJob(ran), ScopeSnapshot::AllAbsent()});
        }
      },
      [&] {
        while (!queue.empty()) queue.pop_front().run();
      });
}

void BM_PostWhileBusy(benchmark::State& state) {
  auto worker = DeviceWorker::Start({std::make_shared<NoTasks>(), {}});
  auto ran = std::make_shared<std::atomic<uint64_t>>(0);
  Hold hold;
  TimeBursts(
      state, g_post_busy,
      [&] {
        // By the burst the device thread has taken the hold job: it runs and does not sleep.
        worker->Post({hold.Job(), ScopeSnapshot::AllAbsent()});
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      },
      [&] {
        for (int i = 0; i < kBurst; ++i) worker->PostWithSnapshot(FinishSizedJob(ran));
      },
      [&] {
        hold.Release();
        worker->Drain();
      });
}

void BM_PostIntoSleepingThread(benchmark::State& state) {
  auto worker = DeviceWorker::Start({std::make_shared<NoTasks>(), {}});
  auto ran = std::make_shared<std::atomic<uint64_t>>(0);
  TimeBursts(
      state, g_post_asleep,
      // Far past the device thread's spin (a few microseconds): it sleeps.
      [] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); },
      [&] {
        for (int i = 0; i < kBurst; ++i) worker->PostWithSnapshot(FinishSizedJob(ran));
      },
      [&] { worker->Drain(); });
}

void BM_PostIntoSleepingThreadHeld(benchmark::State& state) {
  auto worker = DeviceWorker::Start({std::make_shared<NoTasks>(), {}});
  auto ran = std::make_shared<std::atomic<uint64_t>>(0);
  HoldRingsOnThisThread();
  TimeBursts(
      state, g_post_held, [] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); },
      [&] {
        for (int i = 0; i < kBurst; ++i) worker->PostWithSnapshot(FinishSizedJob(ran));
        RingHeldJobs();  // the task's end
      },
      [&] { worker->Drain(); });
  StopHoldingRingsOnThisThread();
}

BENCHMARK(BM_Enqueue)->UseManualTime()->Iterations(kIterations);
BENCHMARK(BM_PostWhileBusy)->UseManualTime()->Iterations(kIterations);
BENCHMARK(BM_PostIntoSleepingThread)->UseManualTime()->Iterations(kIterations);
BENCHMARK(BM_PostIntoSleepingThreadHeld)->UseManualTime()->Iterations(kIterations);

}  // namespace
}  // namespace kestrine

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  using kestrine::g_enqueue;
  using kestrine::g_post_asleep;
  using kestrine::g_post_busy;
  if (g_enqueue.ns_per_job <= 0 || g_post_busy.ns_per_job <= 0 || g_post_asleep.ns_per_job <= 0) {
    return 0;
  }
  std::printf("per job on the script thread (bursts of %d finish-sized jobs):\n", kestrine::kBurst);
  std::printf("  enqueue into a queue of its own    %7.1f ns, %.2f allocations\n",
              g_enqueue.ns_per_job, g_enqueue.allocations_per_job);
  std::printf("  post while the device thread runs  %7.1f ns, %.2f allocations, %.2f doorbell "
              "rings per burst\n",
              g_post_busy.ns_per_job, g_post_busy.allocations_per_job,
              g_post_busy.rings_per_burst);
  std::printf("  post into a sleeping device thread %7.1f ns, %.2f allocations, %.2f doorbell "
              "rings per burst\n",
              g_post_asleep.ns_per_job, g_post_asleep.allocations_per_job,
              g_post_asleep.rings_per_burst);
  using kestrine::g_post_held;
  if (g_post_held.ns_per_job > 0) {
    std::printf("  the same, ring held to the burst's end %7.1f ns, %.2f allocations, %.2f doorbell "
                "rings per burst (%.2f per burst the script thread ran through)\n",
                g_post_held.ns_per_job, g_post_held.allocations_per_job,
                g_post_held.rings_per_burst, g_post_held.rings_per_whole_burst);
  }
  const double busy = g_post_busy.ns_per_job / g_enqueue.ns_per_job;
  const double asleep = g_post_asleep.ns_per_job / g_enqueue.ns_per_job;
  std::printf("post while busy vs enqueue: %.2fx (target at most 2x): %s\n", busy,
              busy <= 2.0 ? "met" : "MISSED");
  std::printf("post into a sleeping thread vs enqueue: %.2fx (target at most 3x): %s\n", asleep,
              asleep <= 3.0 ? "met" : "MISSED");
  const bool no_allocations = g_post_busy.allocations_per_job == 0 &&
                              g_post_asleep.allocations_per_job == 0;
  std::printf("allocations after %d warm-up bursts: %llu while busy, %llu into a sleeping "
              "thread, in %llu posts each (target 0): %s\n",
              kestrine::kWarmUpBursts,
              static_cast<unsigned long long>(g_post_busy.allocations_after_warm_up),
              static_cast<unsigned long long>(g_post_asleep.allocations_after_warm_up),
              static_cast<unsigned long long>((kestrine::kIterations - kestrine::kWarmUpBursts) *
                                              kestrine::kBurst),
              no_allocations ? "met" : "MISSED");
  std::printf("doorbell rings per burst: %.2f into a sleeping thread, %.2f while busy\n",
              g_post_asleep.rings_per_burst, g_post_busy.rings_per_burst);
  // A descheduled poster stops for a scheduler slice (milliseconds), far past the device
  // thread's spin: the thread sleeps and the rest of the burst rings it again. No bounded spin
  // prevents that, so the target is read on the bursts the poster ran through.
  const bool one_ring =
      g_post_asleep.rings_per_whole_burst <= 1.0 && g_post_busy.rings_per_whole_burst == 0;
  std::printf("doorbell rings per burst the script thread ran through: %.2f into a sleeping "
              "thread (%llu bursts; %llu more were descheduled), %.2f while busy (target at most "
              "1 and 0): %s\n",
              g_post_asleep.rings_per_whole_burst,
              static_cast<unsigned long long>(g_post_asleep.whole_bursts),
              static_cast<unsigned long long>(g_post_asleep.descheduled_bursts),
              g_post_busy.rings_per_whole_burst, one_ring ? "met" : "MISSED");
  if (g_post_asleep.descheduled_bursts > 0 && g_post_asleep.rings_per_burst > 1.0) {
    std::printf("  the extra rings over all bursts (%.2f per burst) come from descheduled "
                "posters: %.2f extra rings per descheduled burst\n",
                g_post_asleep.rings_per_burst - 1.0,
                (g_post_asleep.rings_per_burst * static_cast<double>(kestrine::kIterations) -
                 g_post_asleep.rings_per_whole_burst *
                     static_cast<double>(g_post_asleep.whole_bursts)) /
                        static_cast<double>(g_post_asleep.descheduled_bursts) -
                    1.0);
  }
  return 0;
}
