#include "platform/window/event_loop.h"

#include <thread>
#include <utility>

namespace zplatform::window {
namespace {

// Every window made through CreateWindow with the thread that made it (its loop's thread). Weak,
// so a closed window leaves by itself; a request reaches a window only on its own thread, where
// the kinds' per-loop state may be touched.
struct ThreadWindows {
  std::mutex mu;
  std::vector<std::pair<std::thread::id, std::weak_ptr<Window>>> windows;  // guarded by mu
};

ThreadWindows& Registry() {
  static ThreadWindows* registry = new ThreadWindows;  // never destroyed: threads may outlive exit
  return *registry;
}

void Register(const std::shared_ptr<Window>& window) {
  ThreadWindows& registry = Registry();
  std::lock_guard lock(registry.mu);
  std::erase_if(registry.windows, [](const auto& entry) { return entry.second.expired(); });
  registry.windows.emplace_back(std::this_thread::get_id(), window);
}

}  // namespace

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
  zb::Result<std::shared_ptr<Window>> window = CreateWindowImpl(desc);
  if (window.ok()) Register(window.value());
  return window;
}

size_t RequestCloseOfThreadWindows() {
  std::vector<std::shared_ptr<Window>> open;
  {
    ThreadWindows& registry = Registry();
    std::lock_guard lock(registry.mu);
    const std::thread::id self = std::this_thread::get_id();
    for (const auto& [thread, weak] : registry.windows) {
      if (thread != self) continue;
      if (std::shared_ptr<Window> window = weak.lock()) open.push_back(std::move(window));
    }
  }
  // Outside the lock: a kind's request may run code of its own, and the last reference to a
  // window may drop here, on the window's own thread.
  for (const auto& window : open) window->RequestClose();
  return open.size();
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
