// The Reflex sleep before a page tick, off the main thread: the driver may hold a frame for
// milliseconds, and the main thread has to keep pumping window and page messages meanwhile. The
// gate hands the sleep to its "reflex-sleep" thread, lets the tick go once the thread is done and
// gives the tick the token it slept for. The samples it records are the ones LatencyReport reads.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <thread>

#include "base/result.h"
#include "host/src/presentation/latency.h"
#include "platform/clock/clock.h"
#include "platform/window/priority.h"

namespace zantrel_host::presentation {

// Reflex's sleep for the frame with `token`: blocks the calling thread while the driver holds the
// frame. Callable from any thread.
using ReflexSleepFn = std::function<void(uint64_t token)>;

// What the gate asks of the Streamline binding, on the main thread.
class ReflexSleepSource {
 public:
  virtual ~ReflexSleepSource() = default;
  // Reflex is on (or boost) and the driver offers low latency: ticks wait for the sleep.
  virtual bool Gating() const = 0;
  // The sleep; empty without Reflex.
  virtual ReflexSleepFn SleepFunction() const = 0;
  // A new frame token; none when the binding gives none.
  virtual std::optional<uint64_t> NewFrameToken() = 0;
};

// How the gate runs its thread. Empty functions: priority control off (prio_enabled), the window
// not in front, the platform's priority setter, and a plain std::jthread start.
struct ReflexSleepHooks {
  std::function<bool()> prio_enabled = nullptr;
  std::function<bool()> window_in_front = nullptr;
  std::function<void(zplatform::window::ThreadPriority)> set_priority = nullptr;
  // Starts `body` on `thread`; an error when the system cannot start a thread.
  std::function<zb::Status(std::jthread& thread, std::function<void(std::stop_token)> body)> spawn =
      nullptr;
};
// The run's hooks: ZANTREL_PRIO and the game window's front state.
ReflexSleepHooks PlatformReflexSleepHooks();

class ReflexSleepGate : public ReflexGate {
 public:
  // `waker` wakes the main thread's event loop (LoopProxy::Wake) when a sleep ends; `clock` times
  // the sleeps and must outlive the gate.
  explicit ReflexSleepGate(std::function<void()> waker = nullptr,
                           ReflexSleepHooks hooks = PlatformReflexSleepHooks(),
                           zplatform::Clock& clock = zplatform::SystemClock());
  // Stops the thread after the sleep it may be in, and joins it.
  ~ReflexSleepGate();
  ReflexSleepGate(const ReflexSleepGate&) = delete;
  ReflexSleepGate& operator=(const ReflexSleepGate&) = delete;

  // The wire learns its waker after the gate is made.
  void set_waker(std::function<void()> waker) { waker_ = std::move(waker); }

  // True when a page tick may go now; false while the Reflex sleep for it runs on the thread
  // (the thread wakes the loop when it is done). Without a source, always true.
  bool SleepAsync(ReflexSleepSource* source);
  // The frame token for the tick about to go: the one the thread slept for, or a new one slept
  // for here. None without a source or a token.
  std::optional<uint64_t> Sleep(ReflexSleepSource* source);

  static constexpr size_t kSampleCapacity = kInlineCapacity;

 private:
  struct Worker;

  // Runs the sleep on this thread, timed into the inline samples.
  void SleepInline(const ReflexSleepFn& sleep, uint64_t token);
  // Starts the thread when there is none; false when it cannot start.
  bool EnsureWorker();
  // The "reflex-sleep" thread: sleeps job after job until the gate stops it.
  static void Main(std::stop_token stop, std::shared_ptr<Worker> worker,
                   std::function<void()> waker, ReflexSleepHooks hooks, zplatform::Clock& clock);

  std::function<void()> waker_;
  ReflexSleepHooks hooks_;
  zplatform::Clock& clock_;

  bool in_flight_ = false;
  uint64_t in_flight_job_ = 0;
  uint64_t in_flight_token_ = 0;
  bool ready_ = false;
  uint64_t ready_token_ = 0;
  uint64_t job_counter_ = 0;
  std::shared_ptr<Worker> worker_;
  std::jthread thread_;  // last: stopped and joined before the rest goes
};

}  // namespace zantrel_host::presentation
