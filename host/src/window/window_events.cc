#include "host/src/window/window_events.h"

#include <cmath>
#include <limits>
#include <string>
#include <type_traits>
#include <variant>

#include "host/src/process/stderr_writer.h"
#include "host/src/window/app.h"
#include "host/src/window/input_keys.h"
#include "host/src/window/window_messages.h"
#include "platform/clock/clock.h"
#include "platform/window/window.h"

namespace zantrel_host {

namespace zw = zplatform::window;
using Json = nlohmann::ordered_json;

namespace {

constexpr uint32_t kVkLeft = 0x1;
constexpr uint32_t kVkRight = 0x2;
constexpr uint32_t kVkMiddle = 0x10;
constexpr uint32_t kVkBack = 0x20;
constexpr uint32_t kVkForward = 0x40;

// One line of a line-based wheel is 120 units, the DOM's and the browser layer's.
constexpr double kWheelLineDelta = 120.0;

// Browser down and up kinds per button (left, middle, right, back, forward).
constexpr uint32_t kDownKinds[kMouseButtonCount] = {mouse_kind::kLeftDown, mouse_kind::kMiddleDown,
                                                    mouse_kind::kRightDown, mouse_kind::kXDown,
                                                    mouse_kind::kXDown};
constexpr uint32_t kUpKinds[kMouseButtonCount] = {mouse_kind::kLeftUp, mouse_kind::kMiddleUp,
                                                  mouse_kind::kRightUp, mouse_kind::kXUp,
                                                  mouse_kind::kXUp};

int32_t ToI32(double value) {
  if (std::isnan(value)) return 0;
  if (value <= static_cast<double>(std::numeric_limits<int32_t>::min())) {
    return std::numeric_limits<int32_t>::min();
  }
  if (value >= static_cast<double>(std::numeric_limits<int32_t>::max())) {
    return std::numeric_limits<int32_t>::max();
  }
  return static_cast<int32_t>(value);
}

bool ScriptMode(const App& app) { return !app.wire; }

bool Locked(const App& app) { return app.shared->pointer_locked; }

// Buttons and the wheel go to the layer only inside its rectangles, and never while a script
// holds the pointer lock (the game owns the mouse then).
bool LayerMayTake(const App& app) { return app.page_layer && !(ScriptMode(app) && Locked(app)); }

void Queue(App& app, Json object) { app.shared->events.push_back(std::move(object)); }

class Handler {
 public:
  explicit Handler(App& app) : app_(app) {}

  void operator()(const zw::Resized& e) {
    if (!OurWindow(e.window)) return;
    // A minimised window reports 0 x 0; nothing follows that size.
    if (e.size.width == 0 || e.size.height == 0 || app_.exiting) return;
    if (ScriptMode(app_) && app_.own_swapchain) {
      // Nothing the device thread still runs may use the back buffers being remade.
      if (app_.sync_canvas_device) app_.sync_canvas_device();
      app_.own_swapchain->Resize(e.size.width, e.size.height);
    }
    if (app_.page_layer) app_.page_layer->SetBounds(e.size.width, e.size.height);
    if (ScriptRunning(app_) && app_.script.resize) {
      app_.script.resize(app_, e.size.width, e.size.height);
    }
  }

  void operator()(const zw::CloseRequested& e) {
    if (!OurWindow(e.window)) return;
    if (app_.options.product) {
      RememberWindowedPlacement(app_);
      SaveWindowState(app_);
    }
    EndLoop(app_, 0);
  }

  void operator()(const zw::Focused& e) {
    if (!OurWindow(e.window)) return;
    if (InputLogOn()) WriteStderrLine(window_msg::WindowFocusLine(e.focused));
    if (e.focused && app_.page_layer) app_.page_layer->FocusGained();
    if (!e.focused && Locked(app_) && ScriptMode(app_)) {
      app_.shared->lock_request = LockRequest::kUnlock;
    }
  }

  void operator()(const zw::CursorMoved& e) {
    if (!OurWindow(e.window)) return;
    InputState& in = app_.input;
    in.cursor_x = e.x;
    in.cursor_y = e.y;
    // While locked, motion comes from raw input.
    if (Locked(app_)) return;
    if (app_.page_layer) {
      app_.page_layer->SendMouseInput(mouse_kind::kMove, VirtualKeysFromMask(in.mouse_buttons), 0,
                                      ToI32(e.x), ToI32(e.y));
    }
    Json object = Json::object();
    object["type"] = "pointermove";
    object["x"] = FloatJson(e.x);
    object["y"] = FloatJson(e.y);
    object["buttons"] = in.mouse_buttons;
    Queue(app_, std::move(object));
  }

  void operator()(const zw::CursorLeft& e) {
    if (!OurWindow(e.window) || !app_.page_layer) return;
    app_.page_layer->SendMouseInput(mouse_kind::kLeave,
                                    VirtualKeysFromMask(app_.input.mouse_buttons), 0, 0, 0);
  }

  void operator()(const zw::Wheel& e) {
    if (!OurWindow(e.window)) return;
    const InputState& in = app_.input;
    const double delta = e.lines_y * kWheelLineDelta;
    if (LayerMayTake(app_) && app_.page_layer->HitTest(in.cursor_x, in.cursor_y)) {
      app_.page_layer->SendMouseInput(mouse_kind::kWheel, VirtualKeysFromMask(in.mouse_buttons),
                                      ToI32(delta), ToI32(in.cursor_x), ToI32(in.cursor_y));
      return;
    }
    Json object = Json::object();
    object["type"] = "wheel";
    object["x"] = FloatJson(in.cursor_x);
    object["y"] = FloatJson(in.cursor_y);
    // The DOM's sign: a wheel turned away from the user scrolls up, a negative deltaY.
    object["deltaY"] = FloatJson(-delta);
    Queue(app_, std::move(object));
  }

  void operator()(const zw::MouseInput& e) {
    if (!OurWindow(e.window)) return;
    InputState& in = app_.input;
    const auto index = static_cast<uint32_t>(e.button);
    if (index >= kMouseButtonCount) return;
    if (e.pressed) {
      in.mouse_buttons |= 1u << index;
      // The route is decided at the press and kept until the release.
      in.button_targets[index] =
          LayerMayTake(app_) && app_.page_layer->HitTest(in.cursor_x, in.cursor_y);
    } else {
      in.mouse_buttons &= ~(1u << index);
    }
    const bool to_layer = in.button_targets[index];
    if (InputLogOn()) {
      WriteStderrLine(window_msg::MouseLine(index, e.pressed, to_layer, Locked(app_)));
    }
    if (to_layer && app_.page_layer) {
      const int32_t x_button = index == 3 ? 1 : index == 4 ? 2 : 0;
      app_.page_layer->SendMouseInput(e.pressed ? kDownKinds[index] : kUpKinds[index],
                                      VirtualKeysFromMask(in.mouse_buttons), x_button,
                                      ToI32(in.cursor_x), ToI32(in.cursor_y));
      if (!e.pressed) in.button_targets[index] = false;
      return;
    }
    if (e.pressed && app_.page_layer) app_.page_layer->WantGameFocus();
    Json object = Json::object();
    object["type"] = e.pressed ? "pointerdown" : "pointerup";
    object["x"] = FloatJson(in.cursor_x);
    object["y"] = FloatJson(in.cursor_y);
    object["button"] = index;
    object["buttons"] = in.mouse_buttons;
    Queue(app_, std::move(object));
  }

  void operator()(const zw::Key& e) {
    if (!OurWindow(e.window)) return;
    WindowModeState& st = app_.window_modes;
    // Every key event carries the modifiers held after it, which is what Alt+Enter looks at.
    st.alt_held = (e.modifiers & zw::kModAlt) != 0;

    std::string text;
    auto& press_text = app_.input.press_text;
    if (e.pressed) {
      text = e.text;
      if (text.empty()) {
        press_text.erase(e.scancode);
      } else {
        press_text[e.scancode] = text;
      }
    } else if (auto it = press_text.find(e.scancode); it != press_text.end()) {
      text = std::move(it->second);
      press_text.erase(it);
    }
    const std::string_view type = e.pressed ? "keydown" : "keyup";
    const std::string_view code = KeyCodeName(e.scancode);
    const std::string key = KeyValue(e.keycode, text);
    if (InputLogOn()) WriteStderrLine(window_msg::WindowKeyLine(type, code));
    const bool alt_enter = st.alt_held && e.pressed && !e.repeat && key == "Enter";
    const KeyRoute route = Route(e, alt_enter);
    if (alt_enter) {
      // Alt+Enter toggles the window mode (the pump acts on it) and never reaches the script.
      st.alt_enter_requested = true;
      return;
    }
    if (route == KeyRoute::kNowhere) return;
    if (route == KeyRoute::kLayer) {
      LayerKey layer_key;
      layer_key.down = e.pressed;
      layer_key.repeat = e.repeat;
      layer_key.key = key;
      layer_key.code = std::string(code);
      if (e.pressed) layer_key.text = std::move(text);
      layer_key.virtual_key = WindowsVirtualKey(e.scancode);
      layer_key.modifiers = e.modifiers;
      app_.page_layer->SendKey(layer_key);
      return;
    }
    Json object = Json::object();
    object["type"] = type;
    object["code"] = code;
    object["key"] = key;
    object["repeat"] = e.repeat;
    Queue(app_, std::move(object));
  }

  void operator()(const zw::RawMotion& e) {
    // Raw motion exists only for the pointer lock; without it the event is dropped at once.
    if (!Locked(app_)) return;
    const InputState& in = app_.input;
    Json object = Json::object();
    object["type"] = "pointermove";
    object["x"] = FloatJson(in.cursor_x);
    object["y"] = FloatJson(in.cursor_y);
    object["movementX"] = FloatJson(e.dx);
    object["movementY"] = FloatJson(e.dy);
    object["buttons"] = in.mouse_buttons;
    object["locked"] = true;
    Queue(app_, std::move(object));
  }

  void operator()(const zw::UserWake&) {
    // Worker threads of the wire wake the loop so that their results are answered now.
    if (app_.wire) app_.wire->Pump();
  }

  void operator()(const zw::RedrawRequested& e) {
    if (!OurWindow(e.window)) return;
    // With the own swapchain the pump drives the frames; the redraw drives them on the window
    // surface.
    if (app_.own_swapchain) return;
    app_.shared->last_redraw_qpc = zplatform::QpcNow();
    if (ScriptRunning(app_) && app_.script.run_frame) app_.script.run_frame(app_);
  }

  // The window layer keeps the client size across a scale change itself (physical pixels
  // throughout), and moves, minimising and restoring need nothing here.
  void operator()(const zw::ScaleChanged&) {}
  void operator()(const zw::Moved&) {}
  void operator()(const zw::Minimized&) {}
  void operator()(const zw::Restored&) {}

 private:
  bool OurWindow(zw::WindowId id) const { return app_.window && app_.window->id() == id; }

  // A fresh press goes to whoever holds the keyboard now; its repeats and release follow it. A
  // key with no recorded press (held since before the window had the focus) counts as fresh.
  KeyRoute Route(const zw::Key& e, bool alt_enter) {
    auto& routes = app_.input.key_routes;
    const auto held = routes.find(e.scancode);
    KeyRoute route;
    if ((e.pressed && !e.repeat) || held == routes.end()) {
      const bool layer = app_.page_layer && app_.page_layer->HoldsKeyboard();
      route = !layer ? KeyRoute::kGame : alt_enter ? KeyRoute::kNowhere : KeyRoute::kLayer;
    } else {
      route = held->second;
    }
    if (e.pressed) {
      routes[e.scancode] = route;
    } else if (held != routes.end()) {
      routes.erase(held);
    }
    return route;
  }

  App& app_;
};

}  // namespace

uint32_t VirtualKeysFromMask(uint32_t mask) {
  uint32_t keys = 0;
  if (mask & (1u << 0)) keys |= kVkLeft;
  if (mask & (1u << 1)) keys |= kVkMiddle;
  if (mask & (1u << 2)) keys |= kVkRight;
  if (mask & (1u << 3)) keys |= kVkBack;
  if (mask & (1u << 4)) keys |= kVkForward;
  return keys;
}

Json FloatJson(double value) {
  if (!std::isfinite(value)) return nullptr;
  return value;
}

void DispatchAppEvent(App& app, const zw::Event& event) { std::visit(Handler(app), event); }

}  // namespace zantrel_host
