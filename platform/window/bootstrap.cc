/*
 * Keeps the table of loop kinds in order of preference; CreateEventLoop walks it and returns the
 * result of the first available row's create function, whether a loop or an error.
 */
#include "platform/window/bootstrap.h"

#include <cstdlib>

#include "platform/window/headless/headless_event_loop.h"
#include "platform/window/sdl/sdl_event_loop.h"

namespace zplatform::window {

namespace {

// Adapts the kind's own Create to the signature the table needs, turning the concrete pointer into
// an EventLoop one.
zb::Result<std::unique_ptr<EventLoop>> CreateSdl(const LoopOptions&) {
  auto loop = SdlEventLoop::Create();
  if (!loop.ok()) return std::move(loop).error();
  return std::unique_ptr<EventLoop>(std::move(loop).value());
}

zb::Result<std::unique_ptr<EventLoop>> CreateHeadless(const LoopOptions& options) {
  auto loop = HeadlessEventLoop::Create(options.headless_screen);
  if (!loop.ok()) return std::move(loop).error();
  return std::unique_ptr<EventLoop>(std::move(loop).value());
}

bool Always() { return true; }

// Order matters: Always accepts every time, so a row placed after the headless one would never be
// chosen.
constexpr LoopKind kKinds[] = {
    {SdlEventLoop::kKind, HasDisplay, CreateSdl},
    {HeadlessEventLoop::kKind, Always, CreateHeadless},
};

}  // namespace

std::span<const LoopKind> LoopKinds() { return kKinds; }

bool HasDisplay() {
  const char* display = std::getenv("DISPLAY");
  return display != nullptr && display[0] != '\0';
}

zb::Result<std::unique_ptr<EventLoop>> CreateEventLoop(const LoopOptions& options) {
  for (const LoopKind& kind : kKinds) {
    if (kind.available()) return kind.create(options);
  }
  // The headless kind is always available.
  return CreateHeadless(options);
}

}  // namespace zplatform::window
