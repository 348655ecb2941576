// What the window events remember of the mouse and the keyboard between events. Lives for the
// whole run; focus changes do not reset it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>

namespace zantrel_host {

// Buttons 0 left, 1 middle, 2 right, 3 back, 4 forward; bit i of the mask is button i. This is
// not the DOM's `buttons` order, which the page script converts to.
inline constexpr size_t kMouseButtonCount = 5;

// Where a held key's events go: its press decides, and its repeats and release follow, so that
// neither side sees half of a key.
enum class KeyRoute : uint8_t {
  kGame,     // the script's input events
  kLayer,    // the page layer, which held the keyboard at the press
  kNowhere,  // Alt+Enter pressed while the layer held the keyboard: the page never sees it
};

struct InputState {
  // Last cursor position over the client area, physical pixels.
  double cursor_x = 0;
  double cursor_y = 0;
  uint32_t mouse_buttons = 0;
  // Per button: its press went to the page or HUD layer, so its release goes there too.
  std::array<bool, kMouseButtonCount> button_targets{};
  // The text each physical key typed at its last press, so that its release carries the same
  // "key" value (the window system gives releases no text).
  std::unordered_map<int32_t, std::string> press_text;
  // Per held physical key, where its press went.
  std::unordered_map<int32_t, KeyRoute> key_routes;
};

}  // namespace zantrel_host
