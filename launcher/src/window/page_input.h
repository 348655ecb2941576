// The launcher window's keys and mouse for its page: the window layer's events (client pixels)
// turned into the view's input (CSS pixels), with the key names and virtual-key codes the game
// window's page layer uses.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "platform/browser/web_view.h"
#include "platform/window/event.h"

namespace launcher {

class PageInput {
 public:
  // `scale`: device pixels per CSS pixel.
  explicit PageInput(double scale) : scale_(scale > 0 ? scale : 1.0) {}

  // Motion, buttons and the wheel; none for the buttons and events the view has no input for.
  std::optional<zplatform::browser::MouseInput> Mouse(const zplatform::window::Event& event);
  // A release carries the text its press typed, as the page expects.
  zplatform::browser::KeyInput Key(const zplatform::window::Key& key);

 private:
  double scale_;
  double x_ = 0;  // the cursor, CSS pixels
  double y_ = 0;
  std::map<int32_t, std::string> press_text_;  // by scancode
};

}  // namespace launcher
