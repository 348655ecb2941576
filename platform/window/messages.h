// Texts of the window layer that reach a user, through the errors it returns.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zplatform::window::messages {

// The limit comes from the caller: 0, 600 and 4096 give "window client size 0x600 is outside
// 1..4096".
inline std::string BadClientSize(uint32_t width, uint32_t height, uint32_t max) {
  return "window client size " + std::to_string(width) + "x" + std::to_string(height) +
         " is outside 1.." + std::to_string(max);
}
// Read as a C string, such a title would end at its first NUL.
inline constexpr std::string_view kTitleHasNul = "window title contains a NUL character";
// Ids count from 0, so with one monitor id 1 gives "monitor 1 does not exist (1 monitors)".
inline std::string NoSuchMonitor(uint32_t id, size_t count) {
  return "monitor " + std::to_string(id) + " does not exist (" + std::to_string(count) +
         " monitors)";
}
// The rate is printed in millihertz as passed, so 60 Hz reads "@60000 mHz".
inline std::string ModeNotOffered(uint32_t id, uint32_t width, uint32_t height, uint32_t millihertz,
                                  uint32_t depth) {
  return "monitor " + std::to_string(id) + " offers no display mode " + std::to_string(width) +
         "x" + std::to_string(height) + " @" + std::to_string(millihertz) + " mHz " +
         std::to_string(depth) + " bits";
}
// The quotes keep an empty display string visible in the message.
inline std::string DisplayOpenFailed(std::string_view display, std::string_view reason) {
  return "cannot open the X11 display \"" + std::string(display) + "\": " + std::string(reason);
}
inline constexpr std::string_view kSecondSdlLoop =
    "an SDL event loop exists already in this process";
inline std::string SdlCallFailed(std::string_view call, std::string_view reason) {
  return std::string(call) + " failed: " + std::string(reason);
}
inline constexpr std::string_view kNotX11Window = "the SDL window is not an X11 window";

}  // namespace zplatform::window::messages
