// The page layer's small decisions that need no browser: which client points its rectangles take,
// how a mouse point is brought into the browser's integer range, which keys the browser acts on, how a blocked address is shown
// in the log, and the queued text of a browser process failure.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zantrel_host {

// Left, top, width, height in client pixels.
struct HudRect {
  double x = 0, y = 0, w = 0, h = 0;
};

// Left and top edges inside, right and bottom edges outside.
bool RectsHold(const std::vector<HudRect>& rects, double x, double y);

// The browser's key modifier bits (zplatform::browser::KeyModifier) for the window layer's
// kMod* bits.
int ViewKeyModifiers(uint16_t window_modifiers);

// Clamped to the 32-bit range and truncated toward zero; NaN gives 0.
int32_t MouseCoordinate(double value);

// The keys the headless browser reloads its page on when they reach the view unhandled: F5 with
// any modifiers, and R with Ctrl (Shift or not). Product runs keep them from the view.
bool BrowserReloadKey(std::string_view code, bool ctrl);

// The address before its first "?" or "#", at most 120 characters: queries may carry tokens.
std::string ShownAddress(std::string_view address);

// {"type":"process-failed","kind":..,"reason":..,"exit":..,"desc":"..","module":".."}, with
// backslashes as "/" and double quotes as apostrophes in desc and module.
std::string ProcessFailedText(int kind, int reason, int exit_code, std::string_view description,
                              std::string_view module);

}  // namespace zantrel_host
