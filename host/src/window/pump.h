// The per-iteration pump: the App's handler for the event loop's about-to-wait point, called once
// per loop iteration after the iteration's events. The loop polls continuously, so this is where
// the main thread does its regular work and all its sleeping: it follows whether the window is
// in front (and the priorities that go with it), drains the page's messages and the input queue,
// applies window-mode requests, suspends and resumes exclusive fullscreen, fires the crash test,
// and then runs one script frame or pumps the page, each behind its own bounded wait. Every wait
// ends early on input, a wake or the time a page layer picture is due. Main thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <thread>

namespace zantrel_host {

struct App;

// Where the game window stands among the desktop's windows.
enum class FrontState : uint8_t {
  kFore,  // the window holds the input focus
  kBack,  // another window is in front
  kMin,   // the window is minimised
};

// "Fore", "Back", "Min".
std::string_view FrontStateName(FrontState state);

struct PumpState {
  FrontState window_state = FrontState::kFore;
  std::optional<int64_t> last_alive_at;
  std::optional<int64_t> last_prio_at;
  // Script frames with the own swapchain: the latency object was signalled for the next frame,
  // and the last frame did not present (the next one then follows a 4 ms timer instead).
  bool latency_ready = false;
  bool missed_present = true;
  // A pointer-lock answer is owed to the page, with the page's id for it.
  bool lock_reply_pending = false;
  uint64_t lock_request_id = 0;
  // Page ticks: one is out at the page, the page presented since, and when the owed tick became
  // ready (0: not yet).
  bool tick_out = false;
  bool presented_since_tick = false;
  int64_t tick_ready_qpc = 0;
  // The latency object the first-signal skip was last reset for.
  const void* latency_handle_seen = nullptr;
  // The page layer's picture failed to reach the window once: later failures are not said again.
  bool page_layer_failure_said = false;
  // A picture of the page layer left to the own swapchain's next frame is shown without one from
  // then on (App::show_page_layer's answer): every wait of the iteration ends there as on a wake.
  std::optional<int64_t> page_layer_due;
  // Runs the "seh" crash test, which ends the process.
  std::jthread crash_test_thread;
};

// App::about_to_wait.
void AboutToWait(App& app);

// App::drain_page_messages, once per iteration: runs the page layer's queued browser events,
// applies a pending pointer-lock request, handles the layer's host events and the page's messages
// (page_messages.h), then hands the queued input to the script's events hook as one JSON array
// (script mode) or forwards locked raw motion to the page (page mode).
void DrainPageMessages(App& app);

// Ends the run with `code` unless it is ending already: leaves exclusive fullscreen, sets
// exiting and the exit code, and tells the event loop to exit.
void EndLoop(App& app, int32_t code);

// The script runtime exists (script mode after its set-up).
bool ScriptRunning(const App& app);

// ZANTREL_INPUT_LOG is set (to anything); read at each use.
bool InputLogOn();

}  // namespace zantrel_host
