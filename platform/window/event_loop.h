// The window system's event loop: it creates windows, hands out their events one at a time,
// lists monitors, and lets other threads wake it. It never sleeps by itself: the application
// polls it every iteration and sleeps only in its own bounded waits (platform/wait), for which
// the loop is the input source.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/wait/wait.h"
#include "platform/wait/wake_event.h"
#include "platform/window/event.h"
#include "platform/window/monitor.h"
#include "platform/window/window.h"

namespace zplatform::window {

// Shared by a loop and every LoopProxy made from it. A wake posts one UserWake into the loop's
// queue (unless one is still undelivered) and signals the wake eventfd that the wait polls.
class WakeChannel {
 public:
  // `post` puts the kind's wake event into its queue; it runs on the waking thread.
  using Post = std::function<void()>;
  [[nodiscard]] static zb::Result<std::shared_ptr<WakeChannel>> Create(Post post);

  // Any thread. Does nothing once the loop has closed the channel.
  void Wake();
  // Loop thread: true when a wake awaits delivery, which this call consumes. Cleared before the
  // UserWake is handed out, so a wake that races with the delivery finds its work done by the
  // handler that runs next, or posts a fresh event.
  bool TakePending();
  // Loop thread: true while a wake awaits delivery.
  bool pending() const { return pending_.load(std::memory_order_acquire); }
  // Loop thread, when the loop ends: later wakes have no effect.
  void Close();
  const wait::WakeEvent& wake_event() const { return wake_; }

 private:
  WakeChannel(wait::WakeEvent wake, Post post) : wake_(std::move(wake)), post_(std::move(post)) {}

  wait::WakeEvent wake_;
  std::mutex mu_;
  Post post_;            // guarded by mu_; empty once closed
  bool closed_ = false;  // guarded by mu_
  std::atomic<bool> pending_{false};
};

// A copyable handle that other threads use to wake the loop (the `wake_loop` of the shell).
class LoopProxy {
 public:
  LoopProxy() = default;
  explicit LoopProxy(std::shared_ptr<WakeChannel> channel) : channel_(std::move(channel)) {}
  void Wake() const {
    if (channel_) channel_->Wake();
  }

 private:
  std::shared_ptr<WakeChannel> channel_;
};

// Sees every event before the application does; returning true drops the event.
using EventHook = std::function<bool(const Event&)>;

class EventLoop : public wait::InputSource {
 public:
  ~EventLoop() override = default;
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  // "x11", "headless" or "fake".
  virtual std::string_view Kind() const = 0;

  [[nodiscard]] zb::Result<std::shared_ptr<Window>> CreateWindow(const WindowDesc& desc);

  // The next event, or none when the queue is empty. Passes each event to the hook first.
  std::optional<Event> PollEvent();
  void SetEventHook(EventHook hook) { hook_ = std::move(hook); }

  std::vector<MonitorInfo> Monitors() { return screens_->Monitors(); }
  std::vector<DisplayMode> DisplayModes(MonitorId monitor) {
    return screens_->DisplayModes(monitor);
  }
  std::optional<MonitorInfo> PrimaryMonitor();
  // Where the cursor is on the desktop; none when the system cannot say (no pointer).
  virtual std::optional<Point> CursorPosition() { return std::nullopt; }

  LoopProxy Proxy() const { return LoopProxy(channel_); }
  // For the wait: signalled by every wake.
  const wait::WakeEvent& wake_event() const { return channel_->wake_event(); }

  // The application's request to leave RunLoop after the current iteration.
  void Exit() { exit_requested_ = true; }
  bool exit_requested() const { return exit_requested_; }

 protected:
  EventLoop(std::shared_ptr<Screens> screens, std::shared_ptr<WakeChannel> channel)
      : screens_(std::move(screens)), channel_(std::move(channel)) {}
  virtual zb::Result<std::shared_ptr<Window>> CreateWindowImpl(const WindowDesc& desc) = 0;
  virtual std::optional<Event> PollImpl() = 0;

  const std::shared_ptr<Screens>& screens() const { return screens_; }
  WakeChannel& channel() { return *channel_; }

 private:
  std::shared_ptr<Screens> screens_;
  std::shared_ptr<WakeChannel> channel_;
  EventHook hook_;
  bool exit_requested_ = false;
};

// The application side of RunLoop, all called on the loop's thread.
class LoopHandler {
 public:
  virtual ~LoopHandler() = default;
  // Once, before the first event: the place to create the window.
  virtual void Resumed(EventLoop& loop) = 0;
  virtual void OnEvent(EventLoop& loop, const Event& event) = 0;
  // Once per iteration after its events; all sleeping happens here.
  virtual void AboutToWait(EventLoop& loop) = 0;
};

// Asks every open window that an event loop created on the calling thread to close
// (Window::RequestClose): the loop's own windows when called on its thread, none from any other
// thread. Returns how many windows were asked.
size_t RequestCloseOfThreadWindows();

// Polls continuously: Resumed, then per iteration every queued event and AboutToWait, until
// the loop's Exit has been called.
void RunLoop(EventLoop& loop, LoopHandler& handler);

}  // namespace zplatform::window
