/*
 * Runs an event loop on a queue that tests fill themselves. Windows, injected input and wakes all
 * post into one shared FakeQueue, and PollImpl takes events from it one at a time. The queue also
 * records which windows have a redraw or close waiting, and PollImpl clears that record as it
 * delivers the event.
 */
#include "platform/window/fake/fake_event_loop.h"

#include "platform/window/fake/fake_window.h"

namespace zplatform::window {

FakeScreens::FakeScreens() {
  const Rect bounds{0, 0, 1920, 1080};
  monitors_ = {MonitorInfo{0, "fake-0", bounds, bounds, true}};
  modes_ = {{DisplayMode{1920, 1080, 60000, 32}}};
}

std::vector<MonitorInfo> FakeScreens::Monitors() {
  std::lock_guard lock(mu_);
  return monitors_;
}

std::vector<DisplayMode> FakeScreens::DisplayModes(MonitorId monitor) {
  std::lock_guard lock(mu_);
  if (monitor >= modes_.size()) return {};
  return modes_[monitor];
}

void FakeScreens::Set(std::vector<MonitorInfo> monitors,
                      std::vector<std::vector<DisplayMode>> modes) {
  std::lock_guard lock(mu_);
  // Ids must equal positions, because DisplayModes uses the id as an index into modes_.
  for (size_t i = 0; i < monitors.size(); ++i) monitors[i].id = static_cast<MonitorId>(i);
  // Keeps one mode list per monitor: two monitors given one list leave the second with no modes,
  // and surplus lists are dropped.
  modes.resize(monitors.size());
  monitors_ = std::move(monitors);
  modes_ = std::move(modes);
}

zb::Result<std::unique_ptr<FakeEventLoop>> FakeEventLoop::Create() {
  auto events = PostedEvents::Create();
  if (!events.ok()) return std::move(events).error();
  auto queue = std::make_shared<FakeQueue>(std::move(events).value());
  // A LoopProxy can keep the channel alive after the loop, so the callback holds the queue weakly
  // and posts nothing once it is gone.
  auto channel = WakeChannel::Create([weak = std::weak_ptr(queue)] {
    if (auto q = weak.lock()) q->events.Post(UserWake{});
  });
  if (!channel.ok()) return std::move(channel).error();
  return std::unique_ptr<FakeEventLoop>(new FakeEventLoop(
      std::make_shared<FakeScreens>(), std::move(channel).value(), std::move(queue)));
}

FakeEventLoop::~FakeEventLoop() { channel().Close(); }

zb::Result<std::shared_ptr<Window>> FakeEventLoop::CreateWindowImpl(const WindowDesc& desc) {
  // One-shot: the error is moved out and cleared, so the following creation succeeds. A
  // description that fails validation in CreateWindow never gets here and leaves the error set.
  if (create_error_) {
    zb::Error error = std::move(*create_error_);
    create_error_.reset();
    return error;
  }
  auto window = std::make_shared<FakeWindow>(next_id_++, fake_screens_, queue_, desc);
  windows_.push_back(window);
  return std::shared_ptr<Window>(window);
}

std::optional<Event> FakeEventLoop::PollImpl() {
  while (auto event = queue_->events.Take()) {
    if (std::holds_alternative<UserWake>(*event)) {
      // Injected wakes count like posted ones; a posted one already consumed is skipped.
      channel().TakePending();
    } else if (auto* redraw = std::get_if<RedrawRequested>(&*event)) {
      // Cleared before the event is handed out, so a RequestRedraw made while handling it queues
      // another frame instead of being merged into this one.
      queue_->redraw_pending.erase(redraw->window);
    } else if (auto* close = std::get_if<CloseRequested>(&*event)) {
      queue_->close_pending.erase(close->window);
    }
    return event;
  }
  return std::nullopt;
}

}  // namespace zplatform::window
