// Picks the event-loop kind at start-up: the first entry of the table whose condition holds.
// With a display (DISPLAY set) that is SDL on X11; without one the headless kind.
#pragma once

#include <memory>
#include <span>
#include <string_view>

#include "base/result.h"
#include "platform/window/event_loop.h"
#include "platform/window/geometry.h"

namespace zplatform::window {

struct LoopOptions {
  // The size of the headless kind's one monitor: the run's requested client size.
  Size headless_screen{1280, 720};
};

struct LoopKind {
  std::string_view name;
  bool (*available)();
  zb::Result<std::unique_ptr<EventLoop>> (*create)(const LoopOptions& options);
};

std::span<const LoopKind> LoopKinds();

// True when DISPLAY names a display (set and not empty).
bool HasDisplay();

// The first available kind's loop. A kind that is available but fails to start is an error: a
// display that was asked for and cannot be opened is not silently replaced.
[[nodiscard]] zb::Result<std::unique_ptr<EventLoop>> CreateEventLoop(const LoopOptions& options);

}  // namespace zplatform::window
