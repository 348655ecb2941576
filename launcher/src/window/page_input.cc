/*
 * Turns window events into the page view's mouse and key input. Mouse keeps the last cursor point
 * in CSS pixels, because button and wheel events bring no position, and stamps it on whatever it
 * returns. Key remembers by scancode what a press typed, so that the matching release can be named
 * the same way.
 */
#include "launcher/src/window/page_input.h"

#include <utility>

#include "host/src/hosting/hud_input.h"
#include "host/src/window/input_keys.h"

namespace launcher {

namespace zbr = zplatform::browser;
namespace zw = zplatform::window;

namespace {

// One wheel line in the browser's wheel units.
constexpr double kWheelLineDelta = 120.0;

std::optional<zbr::MouseButton> ViewButton(zw::MouseButton button) {
  switch (button) {
    case zw::MouseButton::kLeft:
      return zbr::MouseButton::kLeft;
    case zw::MouseButton::kMiddle:
      return zbr::MouseButton::kMiddle;
    case zw::MouseButton::kRight:
      return zbr::MouseButton::kRight;
    default:
      return std::nullopt;
  }
}

}  // namespace

std::optional<zbr::MouseInput> PageInput::Mouse(const zw::Event& event) {
  zbr::MouseInput input;
  if (const auto* moved = std::get_if<zw::CursorMoved>(&event)) {
    x_ = moved->x / scale_;
    y_ = moved->y / scale_;
    input.action = zbr::MouseAction::kMove;
  } else if (const auto* button = std::get_if<zw::MouseInput>(&event)) {
    const auto view_button = ViewButton(button->button);
    // A button the view does not know gives no input at all, not a move or a left click.
    if (!view_button) return std::nullopt;
    input.action = button->pressed ? zbr::MouseAction::kDown : zbr::MouseAction::kUp;
    input.button = *view_button;
  } else if (const auto* wheel = std::get_if<zw::Wheel>(&event)) {
    input.action = zbr::MouseAction::kWheel;
    // A wheel turned away from the user scrolls the page up.
    input.delta_y = -wheel->lines_y * kWheelLineDelta;
  } else {
    return std::nullopt;
  }
  input.x = x_;
  input.y = y_;
  return input;
}

zbr::KeyInput PageInput::Key(const zw::Key& key) {
  std::string text;
  if (key.pressed) {
    text = key.text;
    if (text.empty()) {
      // A press without text clears what an earlier press of this key left, for instance when its
      // release never arrived; otherwise the next release would be named by old text.
      press_text_.erase(key.scancode);
    } else {
      press_text_[key.scancode] = text;
    }
  } else if (auto it = press_text_.find(key.scancode); it != press_text_.end()) {
    text = std::move(it->second);
    press_text_.erase(it);
  }
  zbr::KeyInput input;
  input.down = key.pressed;
  input.repeat = key.repeat;
  input.windows_virtual_key_code = zantrel_host::WindowsVirtualKey(key.scancode);
  // Must come before the text is moved into the input below, since the key's name is taken from
  // it.
  input.key = zantrel_host::KeyValue(key.keycode, text);
  input.code = std::string(zantrel_host::KeyCodeName(key.scancode));
  // Only a press types.
  if (key.pressed) input.text = std::move(text);
  input.modifiers = zantrel_host::ViewKeyModifiers(key.modifiers);
  return input;
}

}  // namespace launcher
