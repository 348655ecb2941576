#include "platform/window/event_loop.h"

namespace zplatform::window {

zb::Result<std::shared_ptr<WakeChannel>> WakeChannel::Create(Post post) {
  auto wake = wait::WakeEvent::Create();
  if (!wake.ok()) return std::move(wake).error();
  return std::shared_ptr<WakeChannel>(new WakeChannel(std::move(wake).value(), std::move(post)));
}

void WakeChannel::Wake() {
  std::lock_guard lock(mu_);
  if (closed_) return;
  if (!pending_.exchange(true, std::memory_order_acq_rel) && post_) post_();
  // After the post, so that a wait woken by this finds the event queued.
  wake_.Signal();
}

bool WakeChannel::TakePending() { return pending_.exchange(false, std::memory_order_acq_rel); }

void WakeChannel::Close() {
  std::lock_guard lock(mu_);
  closed_ = true;
  post_ = nullptr;
}

zb::Result<std::shared_ptr<Window>> EventLoop::CreateWindow(const WindowDesc& desc) {
  TRY(ValidateWindowDesc(desc, *screens_));
  return CreateWindowImpl(desc);
}

std::optional<Event> EventLoop::PollEvent() {
  for (;;) {
    std::optional<Event> event = PollImpl();
    if (!event) return std::nullopt;
    if (hook_ && hook_(*event)) continue;
    return event;
  }
}

std::optional<MonitorInfo> EventLoop::PrimaryMonitor() {
  auto monitors = screens_->Monitors();
  for (auto& m : monitors) {
    if (m.primary) return m;
  }
  if (!monitors.empty()) return monitors.front();
  return std::nullopt;
}

void RunLoop(EventLoop& loop, LoopHandler& handler) {
  handler.Resumed(loop);
  while (!loop.exit_requested()) {
    while (auto event = loop.PollEvent()) {
      handler.OnEvent(loop, *event);
    }
    if (loop.exit_requested()) break;
    handler.AboutToWait(loop);
  }
}

}  // namespace zplatform::window
