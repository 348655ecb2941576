// A window kind that tests drive: they choose the monitors and modes, inject events from any
// thread, and set or read the windows' state. Windows behave like simple real ones (fullscreen
// takes the monitor's or mode's size and leaving it restores the windowed geometry, each change
// of client size posts Resized), so application logic can be tested against them.
#pragma once

#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "base/result.h"
#include "platform/window/event_loop.h"
#include "platform/window/posted_events.h"

namespace zplatform::window {

class FakeWindow;

class FakeScreens final : public Screens {
 public:
  // Starts with one primary 1920x1080 monitor offering 1920x1080 at 60 Hz, 32 bits.
  FakeScreens();
  std::vector<MonitorInfo> Monitors() override;
  std::vector<DisplayMode> DisplayModes(MonitorId monitor) override;

  // `modes[i]` belongs to `monitors[i]`; ids are renumbered by position.
  void Set(std::vector<MonitorInfo> monitors, std::vector<std::vector<DisplayMode>> modes);

 private:
  std::mutex mu_;
  std::vector<MonitorInfo> monitors_;            // guarded by mu_
  std::vector<std::vector<DisplayMode>> modes_;  // guarded by mu_
};

struct FakeQueue {
  explicit FakeQueue(PostedEvents events_in) : events(std::move(events_in)) {}
  PostedEvents events;
  std::set<WindowId> redraw_pending;  // loop thread only
  std::set<WindowId> close_pending;   // loop thread only
};

class FakeEventLoop final : public EventLoop {
 public:
  static constexpr std::string_view kKind = "fake";

  [[nodiscard]] static zb::Result<std::unique_ptr<FakeEventLoop>> Create();
  ~FakeEventLoop() override;

  std::string_view Kind() const override { return kKind; }
  bool InputPending() override { return queue_->events.Pending(); }
  int InputFd() const override { return queue_->events.fd(); }

  // Any thread: queues `event` as window-system input.
  void Inject(Event event) { queue_->events.Post(std::move(event)); }
  FakeScreens& fake_screens() { return *fake_screens_; }
  // The windows created so far, oldest first.
  const std::vector<std::shared_ptr<FakeWindow>>& windows() const { return windows_; }
  std::optional<Point> CursorPosition() override { return cursor_; }
  void set_cursor_position(std::optional<Point> cursor) { cursor_ = cursor; }
  // When set, CreateWindow fails with this error.
  void FailNextCreate(zb::Error error) { create_error_ = std::move(error); }

 protected:
  zb::Result<std::shared_ptr<Window>> CreateWindowImpl(const WindowDesc& desc) override;
  std::optional<Event> PollImpl() override;

 private:
  FakeEventLoop(std::shared_ptr<FakeScreens> screens, std::shared_ptr<WakeChannel> channel,
                std::shared_ptr<FakeQueue> queue)
      : EventLoop(screens, std::move(channel)),
        fake_screens_(std::move(screens)),
        queue_(std::move(queue)) {}

  std::shared_ptr<FakeScreens> fake_screens_;
  std::shared_ptr<FakeQueue> queue_;
  std::vector<std::shared_ptr<FakeWindow>> windows_;
  std::optional<zb::Error> create_error_;
  std::optional<Point> cursor_;
  WindowId next_id_ = 1;
};

}  // namespace zplatform::window
