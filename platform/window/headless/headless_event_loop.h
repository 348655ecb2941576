// The window kind for runs without a display: one virtual monitor of the requested size, windows
// that are always in front and never minimised, and no input. Window-mode requests are recorded
// (the queries answer with them) but nothing on screen changes; the client size stays the
// requested one. Wakes and redraw requests work as with a real window, so the loop runs the same.
#pragma once

#include <memory>
#include <set>

#include "base/result.h"
#include "platform/window/event_loop.h"
#include "platform/window/posted_events.h"

namespace zplatform::window {

class HeadlessScreens final : public Screens {
 public:
  explicit HeadlessScreens(Size size) : size_(size) {}
  std::vector<MonitorInfo> Monitors() override;
  std::vector<DisplayMode> DisplayModes(MonitorId monitor) override;

 private:
  Size size_;
};

// State that the loop and its windows share; main thread only apart from the posted events.
struct HeadlessQueue {
  explicit HeadlessQueue(PostedEvents events_in) : events(std::move(events_in)) {}
  PostedEvents events;
  std::set<WindowId> redraw_pending;
  std::set<WindowId> close_pending;
};

class HeadlessEventLoop final : public EventLoop {
 public:
  static constexpr std::string_view kKind = "headless";
  static constexpr std::string_view kMonitorName = "headless";

  // `screen` is the size of the one virtual monitor: the requested client size of the run.
  [[nodiscard]] static zb::Result<std::unique_ptr<HeadlessEventLoop>> Create(Size screen);
  ~HeadlessEventLoop() override;

  std::string_view Kind() const override { return kKind; }
  bool InputPending() override { return queue_->events.Pending(); }
  int InputFd() const override { return queue_->events.fd(); }

 protected:
  zb::Result<std::shared_ptr<Window>> CreateWindowImpl(const WindowDesc& desc) override;
  std::optional<Event> PollImpl() override;

 private:
  HeadlessEventLoop(std::shared_ptr<Screens> screens, std::shared_ptr<WakeChannel> channel,
                    std::shared_ptr<HeadlessQueue> queue)
      : EventLoop(std::move(screens), std::move(channel)), queue_(std::move(queue)) {}

  std::shared_ptr<HeadlessQueue> queue_;
  WindowId next_id_ = 1;
};

}  // namespace zplatform::window
