// The event side of the App: every notification of the event loop goes through DispatchAppEvent
// on the main thread. Window input becomes event objects queued in Shared::events, which the
// page-message drain hands to the script once per pump iteration as one JSON array. The mouse is
// routed between the game and a page or HUD layer over it (inside the rectangles its page posted),
// the pointer lock turns cursor motion into raw motion, and resize, redraw, close and Alt+Enter
// are handled here.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>

#include "platform/window/event.h"

namespace zantrel_host {

struct App;

// The browser's mouse event kinds and virtual-key flags that the page layer takes.
namespace mouse_kind {
inline constexpr uint32_t kMove = 0x200;
inline constexpr uint32_t kLeave = 0x2A3;
inline constexpr uint32_t kWheel = 0x20A;
inline constexpr uint32_t kLeftDown = 0x201;
inline constexpr uint32_t kLeftUp = 0x202;
inline constexpr uint32_t kRightDown = 0x204;
inline constexpr uint32_t kRightUp = 0x205;
inline constexpr uint32_t kMiddleDown = 0x207;
inline constexpr uint32_t kMiddleUp = 0x208;
inline constexpr uint32_t kXDown = 0x20B;
inline constexpr uint32_t kXUp = 0x20C;
}  // namespace mouse_kind

// The layer's virtual-key flags for a button mask (left 0x1, right 0x2, middle 0x10, back 0x20,
// forward 0x40).
uint32_t VirtualKeysFromMask(uint32_t mask);

// A number that came from floating point: itself, or null when not finite.
nlohmann::ordered_json FloatJson(double value);

// dispatch_app_event for everything but the loop's resume and about-to-wait points, which
// RunGameLoop calls directly.
void DispatchAppEvent(App& app, const zplatform::window::Event& event);

}  // namespace zantrel_host
