// Texts of the vendor bindings.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zantrel_host::upscale_msg {

// "<call>: XESS_RESULT_<name>"
inline std::string XessCallFailed(std::string_view call, std::string_view name) {
  return std::string(call) + ": XESS_RESULT_" + std::string(name);
}
// "[host] xessDestroyContext: <name>"
inline std::string XessDestroyFailed(std::string_view name) {
  return "[host] xessDestroyContext: " + std::string(name);
}
// "[xess <level>] <message>"
inline std::string XessLogLine(std::string_view level, std::string_view message) {
  return "[xess " + std::string(level) + "] " + std::string(message);
}

}  // namespace zantrel_host::upscale_msg

namespace zantrel_host::upscale_msg {

// "<call>: FFX_API_RETURN_<name>"
inline std::string FfxCallFailed(std::string_view call, std::string_view name) {
  return std::string(call) + ": FFX_API_RETURN_" + std::string(name);
}
// "[host] ffxDestroyContext: <name>"
inline std::string FfxDestroyFailed(std::string_view name) {
  return "[host] ffxDestroyContext: " + std::string(name);
}
// "[ffx <level>] <message>"
inline std::string FfxMessageLine(std::string_view level, std::string_view message) {
  return "[ffx " + std::string(level) + "] " + std::string(message);
}

}  // namespace zantrel_host::upscale_msg

namespace zantrel_host::upscale_msg {

// "<call>: no swapchain": the API answered success without giving a swap chain back.
inline std::string FfxNoSwapchain(std::string_view call) {
  return std::string(call) + ": no swapchain";
}
// "<call>: <why>": what the API gave back cannot be used.
inline std::string FfxUnusableSwapchain(std::string_view call, std::string_view why) {
  return std::string(call) + ": " + std::string(why);
}

}  // namespace zantrel_host::upscale_msg

namespace zantrel_host::upscale_msg {

// Reflex options asked for after binding a device without the Reflex plug-in.
inline constexpr std::string_view kReflexNotLoaded = "Reflex not loaded";
// "[host] streamline: reflex armed: mode <n>, low latency <true|false>"
inline std::string ReflexArmed(uint32_t mode, bool low_latency) {
  return "[host] streamline: reflex armed: mode " + std::to_string(mode) + ", low latency " +
         (low_latency ? "true" : "false");
}
// "[host] streamline: re-arm: <error>"
inline std::string ReflexRearmFailed(std::string_view error) {
  return "[host] streamline: re-arm: " + std::string(error);
}

}  // namespace zantrel_host::upscale_msg
