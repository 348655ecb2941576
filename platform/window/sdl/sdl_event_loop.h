// The event loop of SDL's X11 driver. Its input is SDL's queue plus the X connection: the wait
// looks at the queue and at what Xlib has read already before it polls the connection.
#pragma once

#include <memory>

#include "base/result.h"
#include "platform/window/event_loop.h"
#include "platform/window/sdl/sdl_video.h"

union SDL_Event;

namespace zplatform::window {

class SdlEventLoop final : public EventLoop {
 public:
  static constexpr std::string_view kKind = "x11";

  // Opens the display named by DISPLAY. One per process at a time.
  [[nodiscard]] static zb::Result<std::unique_ptr<SdlEventLoop>> Create();
  ~SdlEventLoop() override;

  std::string_view Kind() const override { return kKind; }
  bool InputPending() override;
  // SDL's X connection once the first window exists (SDL shows it only through a window);
  // -1 before.
  int InputFd() const override;
  std::optional<Point> CursorPosition() override;

 protected:
  zb::Result<std::shared_ptr<Window>> CreateWindowImpl(const WindowDesc& desc) override;
  std::optional<Event> PollImpl() override;

 private:
  SdlEventLoop(std::shared_ptr<SdlVideo> video, std::shared_ptr<Screens> screens,
               std::shared_ptr<WakeChannel> channel)
      : EventLoop(std::move(screens), std::move(channel)), video_(std::move(video)) {}

  std::optional<Event> Translate(const SDL_Event& event);
  std::optional<Event> TranslateWindowEvent(const SDL_Event& event);

  std::shared_ptr<SdlVideo> video_;
  Display* display_ = nullptr;  // SDL's connection, known from the first window
};

}  // namespace zplatform::window
