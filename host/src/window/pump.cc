#include "host/src/window/pump.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <utility>

#include "host/src/process/panic.h"
#include "host/src/process/stderr_writer.h"
#include "host/src/product/product.h"
#include "host/src/window/app.h"
#include "host/src/window/loop_pacing.h"
#include "host/src/window/page_messages.h"
#include "host/src/window/window_messages.h"
#include "host/src/window/window_mode.h"
#include "platform/clock/clock.h"
#include "platform/thread/thread_name.h"
#include "platform/window/event_loop.h"
#include "platform/window/front.h"
#include "platform/window/priority.h"
#include "platform/window/window.h"

namespace zantrel_host {

namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;
using zplatform::wait::Waitable;
using zplatform::wait::WaitEnd;

constexpr int64_t kMs = zplatform::kClockFrequency / 1000;
constexpr int64_t kSecond = zplatform::kClockFrequency;
// A frame that did not present is followed no earlier than this after its start.
constexpr int64_t kMissedPresentStep = 4 * kMs;
constexpr auto kMinimisedWait = 50ms;
constexpr auto kInputWait = 100ms;
constexpr int64_t kAliveEvery = 2 * kSecond;
constexpr int64_t kLayerPrioEvery = 5 * kSecond;
constexpr uint64_t kCrashTestFrames = 60;
constexpr int64_t kCrashTestAfter = 15 * kSecond;
// A page that drew this many frames through the wire has started well.
constexpr uint64_t kStartOkFrameCount = 300;

bool EnvIs(const char* name, const char* value) {
  const char* text = std::getenv(name);
  return text != nullptr && std::strcmp(text, value) == 0;
}

// Time since the process start clock; zero when it was never started.
int64_t ElapsedSinceStart() {
  const int64_t start = ProcessStartTicks();
  return start == 0 ? 0 : zplatform::QpcNow() - start;
}

int64_t WholeMs(int64_t ticks) { return (ticks + kMs / 2) / kMs; }

WaitEnd WaitOn(App& app, Waitable* waitable, std::chrono::milliseconds bound) {
  if (!app.waits) return WaitEnd::kTimeout;
  const WaitEnd end = app.waits->Wait({waitable, app.pump.page_layer_due, bound});
  // A page layer picture is due: the iteration ends as on a wake, and the next one shows it.
  return end == WaitEnd::kDeadline ? WaitEnd::kWake : end;
}

// "Input came first": a window-system event or a wake from another thread (a posted message in
// the system the loop was designed on) ends a wait without its object being signalled.
bool InputEnded(WaitEnd end) { return end == WaitEnd::kInput || end == WaitEnd::kWake; }

bool InFront(const App& app) { return app.window && app.window->IsInFront(); }

bool HasLockRequest(const App& app) { return app.shared->lock_request != LockRequest::kNone; }

void PostToPage(App& app, const Json& message) {
  if (app.shared->hud) app.shared->hud->PostJson(message.dump());
}

// crash_test_trigger of the product services: prints the mode, then crashes as asked.
void CrashTestTrigger(std::string_view mode) {
  WriteStderrLine(window_msg::CrashTestLine(mode));
  if (mode == "seh") {
    // A real bad write, so the report carries the faulting address and "write 0x10"; the
    // pointer goes through an empty asm so the compiler cannot fold the store away.
    volatile uint32_t* target = reinterpret_cast<volatile uint32_t*>(0x10);
    asm volatile("" : "+r"(target));
    *target = 1;
    return;
  }
  Panic(window_msg::kCrashTestPanic);
}

// Step 2: whether the window is in front, minimised or behind another window, and the
// priorities that follow.
void TrackFrontState(App& app) {
  if (app.options.background || EnvIs("ZANTREL_BG", "0") || !app.window) return;
  zplatform::window::Window& window = *app.window;
  const FrontState now = window.IsMinimized() ? FrontState::kMin
                         : window.IsInFront() ? FrontState::kFore
                                              : FrontState::kBack;
  PumpState& pump = app.pump;
  if (now == pump.window_state) return;
  const FrontState old = pump.window_state;
  pump.window_state = now;
  zplatform::window::SetWindowInFront(now == FrontState::kFore);
  const bool prio = zplatform::window::PrioEnabled();
  if (prio) zplatform::window::ApplyOwnPriority();
  pump.last_prio_at.reset();
  app.pacing.next_tick_at.reset();
  if (app.page_layer) {
    if (now == FrontState::kMin) {
      app.page_layer->SetVisible(false);
    } else if (old == FrontState::kMin) {
      app.page_layer->SetVisible(true);
    }
  }
  WriteStderrLine(window_msg::WindowStateLine(FrontStateName(old), FrontStateName(now),
                                              now == FrontState::kFore && prio));
}

// Step 7: the pending exclusive once the window is in front, and exclusive suspended while
// another window is in front.
void FollowExclusive(App& app) {
  WindowModeState& st = app.window_modes;
  if (app.options.background) return;
  if (st.has_been_in_front && !st.exclusive_suspended && st.window_mode != WindowMode::kExclusive) {
    return;
  }
  const bool front = InFront(app);
  if (!st.has_been_in_front) {
    if (!front) return;
    st.has_been_in_front = true;
    if (st.exclusive_pending) {
      WriteStderrLine(window_msg::kPendingExclusiveNow);
      ApplyWindowMode(app, WindowMode::kExclusive, st.exclusive_mode, false);
    }
  } else if (!st.exclusive_suspended) {
    if (front || !app.window) return;
    st.exclusive_suspended = true;
    (void)app.window->SetFullscreen(zplatform::window::Fullscreen{});
    app.window->Minimize();
    WriteStderrLine(window_msg::kExclusiveSuspended);
    PostWindowState(app);
  } else if (front && !app.window->IsMinimized()) {
    st.exclusive_suspended = false;
    WriteStderrLine(window_msg::kExclusiveResumed);
    ApplyWindowMode(app, st.window_mode, st.exclusive_mode, true);
  }
}

// Step 9: --crash-test fires once, after 60 frames or 15 s since the process started.
void MaybeFireCrashTest(App& app) {
  const auto& mode = app.options.crash_test;
  if (!mode || app.window_modes.crash_test_fired) return;
  const int64_t start = ProcessStartTicks();
  const bool due = app.frame_count >= kCrashTestFrames ||
                   (start != 0 && zplatform::QpcNow() - start > kCrashTestAfter);
  if (!due) return;
  app.window_modes.crash_test_fired = true;
  if (*mode == "seh") {
    app.pump.crash_test_thread = std::jthread([] {
      zplatform::SetCurrentThreadName("crash-test");
      CrashTestTrigger("seh");
    });
  } else {
    CrashTestTrigger("panic");
  }
}

// One script frame on the own swapchain, and what its present (or the lack of one) means for
// the next frame's wait.
void RunOwnSwapchainFrame(App& app) {
  const int64_t now = zplatform::QpcNow();
  app.last_frame_at = now;
  app.own_swapchain->SetFrameStart(now);
  if (app.script.run_frame) app.script.run_frame(app);
  if (app.own_swapchain->TakePresented()) {
    app.pump.latency_ready = false;
    app.pump.missed_present = false;
  } else {
    app.pump.missed_present = true;
  }
}

// Step 10: script mode.
void ScriptBranch(App& app) {
  if (!app.own_swapchain) {
    // The window surface: the frame runs on the redraw event, and its present paces it.
    if (app.window) app.window->RequestRedraw();
    return;
  }
  if (!app.window || app.window->ClientSize().width == 0 || app.window->ClientSize().height == 0) {
    WaitOn(app, nullptr, kMinimisedWait);
    return;
  }
  PumpState& pump = app.pump;
  Waitable* latency = app.own_swapchain->LatencyWaitable();
  if (latency != nullptr && !pump.latency_ready) {
    if (InputEnded(WaitOn(app, latency, kInputWait))) return;
    pump.latency_ready = true;
  } else if (pump.missed_present &&
             !WaitUntil(app, SaturatingAdd(app.last_frame_at, kMissedPresentStep))) {
    return;
  }
  RunOwnSwapchainFrame(app);
}

// Step T: host-driven page ticks.
void HostTicks(App& app) {
  PumpState& pump = app.pump;
  TickPacing& pc = app.pacing;
  WireTicks& ticks = app.wire->ticks();
  Waitable* latency = app.own_swapchain ? app.own_swapchain->LatencyWaitable() : nullptr;
  auto none_ahead = [&] { return ticks.ticks_issued == ticks.ticks_delivered; };

  if (pump.tick_out && !ticks.frame_end_seen) {
    // The page is still in its frame: in pipelined mode the next tick may be issued ahead.
    if (pc.wire_pipe && none_ahead()) TryTick(app);
  } else {
    pump.tick_out = false;
    if (ticks.frame_end_seen && ticks.page_wants_tick) {
      if (pump.tick_ready_qpc == 0) pump.tick_ready_qpc = zplatform::QpcNow();
      if (latency != nullptr && ticks.owed_ticks == 0 && none_ahead()) {
        if (latency != pump.latency_handle_seen) {
          pump.latency_handle_seen = latency;
          pc.first_signal_skipped = 0;
        }
        const WaitEnd end = WaitOn(app, latency, kInputWait);
        if (InputEnded(end)) return;
        if (end == WaitEnd::kWaitable && app.options.pipe_fifo_auto && !pc.wire_pipe &&
            pc.first_signal_skipped == 0) {
          // A serial run starts one frame later, so that the queue holds one frame less; the
          // skipped signal is owed back when pipelining switches on.
          pc.first_signal_skipped = 1;
          return;
        }
        ticks.owed_ticks = 1;
      } else if (!pump.presented_since_tick &&
                 !WaitUntil(app, SaturatingAdd(app.last_frame_at, kMissedPresentStep))) {
        return;
      }
      if (const auto deadline = BackgroundDeadline(app); deadline && !WaitUntil(app, *deadline)) {
        return;
      }
      if (none_ahead()) {
        if (!app.wire->ReflexSleepAsync()) {
          WaitOn(app, nullptr, kInputWait);
          return;
        }
        if (ticks.owed_ticks != 0) ticks.owed_ticks -= 1;
        Tick(app);
      }
      ticks.frame_end_seen = false;
      if (app.shared->hud) PostRafTick(app, pump.tick_ready_qpc);
      pump.tick_ready_qpc = 0;
      return;
    }
  }

  if (pc.wire_pipe && pump.tick_out && none_ahead()) {
    if (const auto deadline = BackgroundDeadline(app)) {
      WaitUntil(app, *deadline);
      return;
    }
    if (latency != nullptr) {
      if (WaitOn(app, latency, kInputWait) == WaitEnd::kWaitable) {
        ticks.owed_ticks += 1;
        MaybeTick(app);
      }
      return;
    }
  }
  WaitOn(app, nullptr, kInputWait);
}

// Step 11: page and product mode.
void PageBranch(App& app) {
  if (app.shared->exit_request) {
    EndLoop(app, *app.shared->exit_request);
    return;
  }
  PumpState& pump = app.pump;
  const bool has_link = app.shared->hud != nullptr;

  if (InputLogOn() && has_link &&
      (!pump.last_alive_at || zplatform::QpcNow() - *pump.last_alive_at >= kAliveEvery)) {
    pump.last_alive_at = zplatform::QpcNow();
    std::string processes;
    if (app.page_layer) {
      for (const auto& process : app.page_layer->Processes()) {
        if (!processes.empty()) processes += ' ';
        processes += process.kind + ":" + std::to_string(process.pid);
      }
    }
    WriteStderrLine(window_msg::AliveLine(InFront(app), FrontStateName(pump.window_state),
                                          app.frame_count, app.shared->pointer_locked, processes));
  }

  // The lock is lost when another window comes to the front.
  if (app.shared->pointer_locked && !HasLockRequest(app) && !InFront(app)) {
    app.shared->lock_request = LockRequest::kUnlock;
    DrainPageMessages(app);
    PostToPage(app, Json{{"t", "lock"}, {"lost", true}});
  }

  if (has_link && pump.lock_reply_pending && !HasLockRequest(app)) {
    const bool locked = app.shared->pointer_locked;
    Json reply = Json::object();
    reply["t"] = "lock";
    reply["k"] = pump.lock_request_id;
    reply["ok"] = locked;
    reply["why"] = locked ? std::string_view() : window_msg::kLockWhyNotInFront;
    PostToPage(app, reply);
    pump.lock_reply_pending = false;
  }

  if (has_link &&
      (!pump.last_prio_at || zplatform::QpcNow() - *pump.last_prio_at >= kLayerPrioEvery)) {
    pump.last_prio_at = zplatform::QpcNow();
    if (app.page_layer) {
      for (const auto& process : app.page_layer->Processes()) {
        if (process.kind == "wv-renderer" || process.kind == "wv-browser") {
          zplatform::window::ApplyProcessPriority(process.pid);
        }
      }
    }
  }

  if (!app.own_swapchain) {
    throw std::logic_error(std::string(window_msg::kPageWithoutOwnSwapchain));
  }
  app.wire->Pump();

  const uint32_t presents = app.wire->TakePresentCount();
  for (uint32_t i = 0; i < presents; ++i) {
    pump.presented_since_tick = true;
    app.frame_count += 1;
    const int64_t now = zplatform::QpcNow();
    if (!app.first_frame_at) {
      WriteStderrLine(window_msg::FirstFrameLine(WholeMs(ElapsedSinceStart())));
      app.first_frame_at = now;
    }
    if (!app.options.product) {
      app.frame_times.push_back(static_cast<double>(now - *app.first_frame_at) /
                                static_cast<double>(zplatform::kClockFrequency));
    }
  }

  if (app.frame_count >= kStartOkFrameCount && app.product != nullptr &&
      !app.product->start_confirmed()) {
    app.product->StartOk(window_msg::kStartOkWireFrames);
  }

  if (app.options.frames && app.frame_count >= *app.options.frames) {
    WriteStderrLine(
        window_msg::FramesReachedLine(*app.options.frames, WholeMs(ElapsedSinceStart())));
    EndLoop(app, 0);
    return;
  }

  if (pump.window_state == FrontState::kMin || app.options.wire_raf != "host") {
    WaitOn(app, nullptr, kInputWait);
    return;
  }
  HostTicks(app);
}

void ApplyLockRequest(App& app) {
  const LockRequest request = std::exchange(app.shared->lock_request, LockRequest::kNone);
  if (request == LockRequest::kNone || !app.window) return;
  zplatform::window::Window& window = *app.window;
  if (request == LockRequest::kLock) {
    if (!window.IsInFront()) {
      WriteStderrLine(window_msg::kLockNotInFront);
      return;
    }
    // Confined, hidden, and motion from raw input: all or nothing.
    const bool grabbed = window.SetCursorGrab(true);
    const bool relative = grabbed && window.SetRelativeMotion(true);
    if (grabbed && relative) {
      window.SetCursorVisible(false);
    } else if (grabbed) {
      window.SetCursorGrab(false);
    }
    app.shared->pointer_locked = grabbed && relative;
    return;
  }
  window.SetRelativeMotion(false);
  window.SetCursorGrab(false);
  window.SetCursorVisible(true);
  app.shared->pointer_locked = false;
}

}  // namespace

std::string_view FrontStateName(FrontState state) {
  switch (state) {
    case FrontState::kFore:
      return "Fore";
    case FrontState::kBack:
      return "Back";
    case FrontState::kMin:
      return "Min";
  }
  return "Fore";
}

bool ScriptRunning(const App& app) {
  if (app.script.running) return app.script.running(app);
  return app.script_runtime != nullptr;
}

bool InputLogOn() { return std::getenv("ZANTREL_INPUT_LOG") != nullptr; }

void EndLoop(App& app, int32_t code) {
  if (app.exiting) return;
  LeaveExclusiveFullscreen(app);
  app.RequestExit(code);
  if (app.event_loop != nullptr) app.event_loop->Exit();
}

void DrainPageMessages(App& app) {
  // The browser's events arrive off the main thread; their handlers run here, so that whatever
  // they queue is handled in this drain.
  if (app.page_layer) app.page_layer->RunQueuedEvents();
  ApplyLockRequest(app);
  DrainLayerQueues(app);
  auto& events = app.shared->events;
  if (!app.wire) {
    if (events.empty() || !ScriptRunning(app) || !app.script.deliver_events) return;
    Json array = Json::array();
    for (auto& event : events) array.push_back(std::move(event));
    events.clear();
    // Taken out first: the hook may call host operations that queue or read Shared.
    app.script.deliver_events(app, array.dump());
    return;
  }
  // The page gets its input through its own layer; only motion taken under the pointer lock
  // travels this way.
  for (const auto& event : events) {
    const auto locked = event.find("locked");
    if (locked == event.end() || *locked != true) continue;
    Json motion = Json::object();
    motion["t"] = "mm";
    motion["x"] = event.value("movementX", Json());
    motion["y"] = event.value("movementY", Json());
    motion["b"] = event.value("buttons", Json());
    PostToPage(app, motion);
  }
  events.clear();
}

// The page layer's new picture, when no present of the own swapchain brings it soon.
void ShowPageLayer(App& app) {
  app.pump.page_layer_due.reset();
  if (!app.show_page_layer) return;
  auto shown = app.show_page_layer();
  if (shown.ok()) {
    app.pump.page_layer_due = *shown;
  } else if (!std::exchange(app.pump.page_layer_failure_said, true)) {
    WriteStderrLine(window_msg::PageLayerShowFailed(shown.error().message));
  }
}

void AboutToWait(App& app) {
  if (app.exiting || (!ScriptRunning(app) && !app.wire)) return;
  TrackFrontState(app);
  DrainPageMessages(app);
  ShowPageLayer(app);
  if (!app.wire && app.shared->exit_request) {
    EndLoop(app, *app.shared->exit_request);
    return;
  }

  WindowModeState& st = app.window_modes;
  if (st.alt_enter_requested) {
    st.alt_enter_requested = false;
    if (app.options.background) {
      WriteStderrLine(window_msg::kAltEnterIgnored);
    } else if (st.window_mode != WindowMode::kWindowed) {
      ApplyWindowMode(app, WindowMode::kWindowed, std::nullopt, false);
    } else {
      ApplyWindowMode(app, st.fullscreen_mode, st.exclusive_mode, false);
    }
  }
  if (auto request = std::exchange(st.window_request, std::nullopt)) {
    ApplyWindowMode(app, request->mode, request->size, false);
  }
  FollowExclusive(app);
  if (std::exchange(st.window_state_report, false)) PostWindowState(app);
  MaybeFireCrashTest(app);

  if (!app.wire) {
    ScriptBranch(app);
  } else {
    PageBranch(app);
  }
}

}  // namespace zantrel_host
