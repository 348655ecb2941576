#include "platform/window/posted_events.h"

#include <algorithm>
#include <variant>

namespace zplatform::window {

zb::Result<PostedEvents> PostedEvents::Create() {
  auto signal = wait::WakeEvent::Create();
  if (!signal.ok()) return std::move(signal).error();
  return PostedEvents(std::move(signal).value());
}

void PostedEvents::Post(Event event) {
  std::lock_guard lock(mu_);
  queue_.push_back(std::move(event));
  signal_.Signal();
}

std::optional<Event> PostedEvents::Take() {
  std::lock_guard lock(mu_);
  if (queue_.empty()) return std::nullopt;
  Event event = std::move(queue_.front());
  queue_.pop_front();
  return event;
}

bool PostedEvents::Pending() {
  std::lock_guard lock(mu_);
  const bool input = std::any_of(queue_.begin(), queue_.end(), [](const Event& event) {
    return !std::holds_alternative<UserWake>(event);
  });
  if (input) return true;
  // Posts signal under the same lock, so no event can slip in between this drain and the answer.
  signal_.Drain();
  return false;
}

}  // namespace zplatform::window
