/*
 * Runs a loop whose events all come from one posted queue, shared with the windows it creates.
 * Windows and wakes add ready-made events, and polling takes them out in order, clearing the mark
 * that kept a second redraw or close request from being queued. The queue has to exist before the
 * wake channel, because the wake callback posts into it.
 */
#include "platform/window/headless/headless_event_loop.h"

#include "platform/window/headless/headless_window.h"

namespace zplatform::window {

std::vector<MonitorInfo> HeadlessScreens::Monitors() {
  const Rect bounds{0, 0, size_.width, size_.height};
  return {MonitorInfo{0, std::string(HeadlessEventLoop::kMonitorName), bounds, bounds, true}};
}

std::vector<DisplayMode> HeadlessScreens::DisplayModes(MonitorId monitor) {
  if (monitor != 0) return {};
  // No refresh rate: a present target paces such a monitor at its default rate.
  return {DisplayMode{size_.width, size_.height, 0, 32}};
}

zb::Result<std::unique_ptr<HeadlessEventLoop>> HeadlessEventLoop::Create(Size screen) {
  auto events = PostedEvents::Create();
  if (!events.ok()) return std::move(events).error();
  auto queue = std::make_shared<HeadlessQueue>(std::move(events).value());
  // The weak pointer keeps the channel from holding the queue alive; a wake after the queue is
  // gone posts nothing.
  auto channel = WakeChannel::Create([weak = std::weak_ptr(queue)] {
    if (auto q = weak.lock()) q->events.Post(UserWake{});
  });
  if (!channel.ok()) return std::move(channel).error();
  return std::unique_ptr<HeadlessEventLoop>(new HeadlessEventLoop(
      std::make_shared<HeadlessScreens>(screen), std::move(channel).value(), std::move(queue)));
}

HeadlessEventLoop::~HeadlessEventLoop() { channel().Close(); }

zb::Result<std::shared_ptr<Window>> HeadlessEventLoop::CreateWindowImpl(const WindowDesc& desc) {
  return std::shared_ptr<Window>(
      std::make_shared<HeadlessWindow>(next_id_++, screens(), queue_, desc));
}

std::optional<Event> HeadlessEventLoop::PollImpl() {
  while (auto event = queue_->events.Take()) {
    if (std::holds_alternative<UserWake>(*event)) {
      // A wake whose pending flag was already taken is dropped, and the search goes on with the
      // next queued event.
      if (!channel().TakePending()) continue;
    } else if (auto* redraw = std::get_if<RedrawRequested>(&*event)) {
      // Clearing the mark before the event is returned lets a request made while handling it queue
      // a new one.
      queue_->redraw_pending.erase(redraw->window);
    } else if (auto* close = std::get_if<CloseRequested>(&*event)) {
      queue_->close_pending.erase(close->window);
    }
    return event;
  }
  return std::nullopt;
}

}  // namespace zplatform::window
