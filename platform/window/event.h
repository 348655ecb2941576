// What the event loop hands to the application, one small struct per event. Window events carry
// the id of their window; raw motion and the wake come from no window.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "platform/window/geometry.h"

namespace zplatform::window {

using WindowId = uint32_t;

enum class MouseButton : uint8_t { kLeft = 0, kMiddle = 1, kRight = 2, kBack = 3, kForward = 4 };

// Modifier bits of Key::modifiers.
inline constexpr uint16_t kModShift = 1;
inline constexpr uint16_t kModCtrl = 2;
inline constexpr uint16_t kModAlt = 4;
inline constexpr uint16_t kModSuper = 8;

// The client area changed size (also to 0 x 0 where a minimised window reports that).
struct Resized {
  WindowId window = 0;
  Size size;
};
struct CloseRequested {
  WindowId window = 0;
};
struct Focused {
  WindowId window = 0;
  bool focused = false;
};
struct Minimized {
  WindowId window = 0;
};
// Back from minimised or maximised.
struct Restored {
  WindowId window = 0;
};
struct ScaleChanged {
  WindowId window = 0;
  double scale = 1.0;
};
// The outer top-left corner moved.
struct Moved {
  WindowId window = 0;
  Point position;
};
// The cursor moved over the client area; not sent while relative motion is on.
struct CursorMoved {
  WindowId window = 0;
  double x = 0;
  double y = 0;
};
struct CursorLeft {
  WindowId window = 0;
};
struct MouseInput {
  WindowId window = 0;
  MouseButton button = MouseButton::kLeft;
  bool pressed = false;
};
// Vertical wheel motion in lines; positive when the wheel turns away from the user.
struct Wheel {
  WindowId window = 0;
  double lines_y = 0;
};
struct Key {
  WindowId window = 0;
  bool pressed = false;
  bool repeat = false;
  // The physical key as a USB HID keyboard usage (SDL's scancode numbering); 0 when unknown.
  int32_t scancode = 0;
  // The key in the current layout (SDL's keycode numbering: the unshifted character the key
  // types, or the scancode with bit 30 set for keys without one).
  int32_t keycode = 0;
  // kMod* bits held after this key's change.
  uint16_t modifiers = 0;
  // UTF-8 text the press typed (layout and modifiers applied); empty for releases, named keys
  // and dead keys.
  std::string text;
};
// Mouse motion in device counts while relative motion is on (the pointer lock).
struct RawMotion {
  double dx = 0;
  double dy = 0;
};
// Another thread woke the loop (LoopProxy::Wake). Wakes that arrive before this one is handled
// are folded into it.
struct UserWake {};
// The window should draw a frame. At most one is pending per window.
struct RedrawRequested {
  WindowId window = 0;
};

using Event = std::variant<Resized, CloseRequested, Focused, Minimized, Restored, ScaleChanged,
                           Moved, CursorMoved, CursorLeft, MouseInput, Wheel, Key, RawMotion,
                           UserWake, RedrawRequested>;

}  // namespace zplatform::window
