#include "platform/window/sdl/sdl_event_loop.h"

#include <algorithm>

#include "platform/window/sdl/sdl_functions.h"
#include "platform/window/sdl/sdl_window.h"
#include "platform/window/sdl/x11_queries.h"

namespace zplatform::window {

namespace {

uint16_t ToModifiers(Uint16 mod) {
  uint16_t out = 0;
  if (mod & KMOD_SHIFT) out |= kModShift;
  if (mod & KMOD_CTRL) out |= kModCtrl;
  if (mod & KMOD_ALT) out |= kModAlt;
  if (mod & KMOD_GUI) out |= kModSuper;
  return out;
}

std::optional<MouseButton> ToMouseButton(Uint8 button) {
  switch (button) {
    case SDL_BUTTON_LEFT:
      return MouseButton::kLeft;
    case SDL_BUTTON_MIDDLE:
      return MouseButton::kMiddle;
    case SDL_BUTTON_RIGHT:
      return MouseButton::kRight;
    case SDL_BUTTON_X1:
      return MouseButton::kBack;
    case SDL_BUTTON_X2:
      return MouseButton::kForward;
    default:
      return std::nullopt;
  }
}

}  // namespace

zb::Result<std::unique_ptr<SdlEventLoop>> SdlEventLoop::Create() {
  auto video = SdlVideo::Create();
  if (!video.ok()) return std::move(video).error();
  std::shared_ptr<SdlVideo> shared_video = std::move(video).value();
  const Uint32 wake_type = shared_video->wake_type();
  auto channel = WakeChannel::Create([wake_type] {
    SDL_Event event{};
    event.type = wake_type;
    // A full queue drops the event; the loop then delivers the wake when its queue runs dry.
    (void)Sdl().SDL_PushEvent(&event);
  });
  if (!channel.ok()) return std::move(channel).error();
  auto screens = std::make_shared<SdlScreens>(shared_video);
  return std::unique_ptr<SdlEventLoop>(
      new SdlEventLoop(std::move(shared_video), std::move(screens), std::move(channel).value()));
}

SdlEventLoop::~SdlEventLoop() { channel().Close(); }

std::optional<Point> SdlEventLoop::CursorPosition() {
  const auto pointer = x11::PointerPosition(video_->query_display());
  if (!pointer) return std::nullopt;
  return Point{pointer->x, pointer->y};
}

bool SdlEventLoop::InputPending() {
  // The wake's own event is not input: a wake pushes it before it signals the wake descriptor,
  // and a wait that looked in between would take the wake for input. The descriptor, signalled
  // once the event is queued, announces it.
  const Uint32 wake = video_->wake_type();
  if (Sdl().SDL_HasEvents(SDL_FIRSTEVENT, wake - 1) ||
      Sdl().SDL_HasEvents(wake + 1, SDL_LASTEVENT)) {
    return true;
  }
  // Flushes our requests and reads whatever the server has sent, so that a false answer leaves
  // nothing behind that the descriptor would no longer show.
  return display_ != nullptr && x11::EventsQueued(display_);
}

int SdlEventLoop::InputFd() const { return display_ != nullptr ? x11::ConnectionFd(display_) : -1; }

zb::Result<std::shared_ptr<Window>> SdlEventLoop::CreateWindowImpl(const WindowDesc& desc) {
  auto window = SdlWindow::Create(video_, screens(), desc);
  if (!window.ok()) return std::move(window).error();
  if (display_ == nullptr) display_ = static_cast<Display*>(window.value()->Native().x11_display);
  return std::shared_ptr<Window>(std::move(window).value());
}

std::optional<Event> SdlEventLoop::PollImpl() {
  SDL_Event event;
  while (Sdl().SDL_PollEvent(&event)) {
    if (auto translated = Translate(event)) return translated;
  }
  // A wake whose SDL event could not be queued.
  if (channel().TakePending()) return UserWake{};
  return std::nullopt;
}

std::optional<Event> SdlEventLoop::Translate(const SDL_Event& event) {
  if (event.type == video_->wake_type()) {
    if (channel().TakePending()) return UserWake{};
    return std::nullopt;
  }
  if (event.type == video_->redraw_type()) {
    video_->redraw_pending().erase(event.user.windowID);
    return RedrawRequested{event.user.windowID};
  }
  if (event.type == video_->close_type()) {
    video_->close_pending().erase(event.user.windowID);
    return CloseRequested{event.user.windowID};
  }
  switch (event.type) {
    case SDL_WINDOWEVENT:
      return TranslateWindowEvent(event);
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
      const SDL_KeyboardEvent& k = event.key;
      Key key{k.windowID,
              k.state == SDL_PRESSED,
              k.repeat != 0,
              static_cast<int32_t>(k.keysym.scancode),
              static_cast<int32_t>(k.keysym.sym),
              ToModifiers(k.keysym.mod),
              {}};
      // SDL queues the text a press typed right behind the press; fold it in, so the key and
      // its text arrive as one event.
      SDL_Event next;
      if (key.pressed &&
          Sdl().SDL_PeepEvents(&next, 1, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) == 1 &&
          next.type == SDL_TEXTINPUT &&
          Sdl().SDL_PeepEvents(&next, 1, SDL_GETEVENT, SDL_TEXTINPUT, SDL_TEXTINPUT) == 1) {
        key.text = next.text.text;
      }
      return key;
    }
    case SDL_MOUSEMOTION:
      if (event.motion.which == SDL_TOUCH_MOUSEID) return std::nullopt;
      if (Sdl().SDL_GetRelativeMouseMode()) {
        return RawMotion{static_cast<double>(event.motion.xrel),
                         static_cast<double>(event.motion.yrel)};
      }
      return CursorMoved{event.motion.windowID, static_cast<double>(event.motion.x),
                         static_cast<double>(event.motion.y)};
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
      if (event.button.which == SDL_TOUCH_MOUSEID) return std::nullopt;
      const auto button = ToMouseButton(event.button.button);
      if (!button) return std::nullopt;
      return MouseInput{event.button.windowID, *button, event.button.state == SDL_PRESSED};
    }
    case SDL_MOUSEWHEEL: {
      double lines = event.wheel.preciseY;
      if (event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) lines = -lines;
      if (lines == 0) return std::nullopt;  // horizontal motion is not reported
      return Wheel{event.wheel.windowID, lines};
    }
    default:
      // SDL_QUIT among others: closing arrives as the window's own close event.
      return std::nullopt;
  }
}

std::optional<Event> SdlEventLoop::TranslateWindowEvent(const SDL_Event& event) {
  const SDL_WindowEvent& w = event.window;
  switch (w.event) {
    case SDL_WINDOWEVENT_SIZE_CHANGED:
      return Resized{w.windowID, Size{static_cast<uint32_t>(std::max(w.data1, 0)),
                                      static_cast<uint32_t>(std::max(w.data2, 0))}};
    case SDL_WINDOWEVENT_CLOSE:
      return CloseRequested{w.windowID};
    case SDL_WINDOWEVENT_FOCUS_GAINED:
      return Focused{w.windowID, true};
    case SDL_WINDOWEVENT_FOCUS_LOST:
      return Focused{w.windowID, false};
    case SDL_WINDOWEVENT_MINIMIZED:
      return Minimized{w.windowID};
    case SDL_WINDOWEVENT_RESTORED:
      return Restored{w.windowID};
    case SDL_WINDOWEVENT_MOVED: {
      // SDL reports the client area's corner; ours is the frame's.
      int top = 0, left = 0;
      if (SDL_Window* window = Sdl().SDL_GetWindowFromID(w.windowID)) {
        if (Sdl().SDL_GetWindowBordersSize(window, &top, &left, nullptr, nullptr) != 0)
          top = left = 0;
      }
      return Moved{w.windowID, Point{w.data1 - left, w.data2 - top}};
    }
    case SDL_WINDOWEVENT_EXPOSED:
      // Lost contents need a frame, folded into a redraw already queued.
      if (video_->redraw_pending().count(w.windowID) != 0) return std::nullopt;
      return RedrawRequested{w.windowID};
    case SDL_WINDOWEVENT_LEAVE:
      return CursorLeft{w.windowID};
    default:
      // The scale (Xft.dpi) is one value for the whole X screen, so a change of monitor never
      // changes it: no ScaleChanged from this kind.
      return std::nullopt;
  }
}

}  // namespace zplatform::window
