// Every text of the present target that a user or a log reads: why a target could not be made,
// resized or presented, and why a window surface refused a frame. Code and tests refer to these
// names, so each exact text is written once.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace zpresent::msg {

// Thread name as tools show it (15 characters at most).
inline constexpr std::string_view kVblankThreadName = "present-vblank";

inline std::string SyncIntervalOutOfRange(uint32_t interval) {
  return "sync interval " + std::to_string(interval) + " is outside 0..4";
}

inline std::string UnknownPresentFlags(uint32_t flags) {
  char hex[16];
  std::snprintf(hex, sizeof(hex), "0x%08X", flags);
  return std::string("unknown present flags ") + hex;
}

inline constexpr std::string_view kTearingNeedsSyncZero =
    "tearing is allowed only with sync interval 0";
inline constexpr std::string_view kTearingUnsupported = "this present target cannot tear";

inline std::string BufferCountOutOfRange(uint32_t count) {
  return "buffer count " + std::to_string(count) + " is outside 2..16";
}

inline std::string SizeOutOfRange(uint32_t width, uint32_t height, uint32_t limit) {
  return "size " + std::to_string(width) + "x" + std::to_string(height) +
         " is outside 1.." + std::to_string(limit) + " in each direction";
}

inline std::string LatencyOutOfRange(uint32_t latency) {
  return "maximum frame latency " + std::to_string(latency) + " is outside 1..16";
}

inline std::string NoBackBuffer(uint32_t index) {
  return "back buffer " + std::to_string(index) + " does not exist";
}

inline constexpr std::string_view kNoBackBuffers =
    "the back buffers are gone (the last resize failed)";

inline std::string BackBufferRefused(std::string_view reason) {
  return "the back buffer could not be created: " + std::string(reason);
}

inline constexpr std::string_view kNoDeviceLimits = "the WebGPU device did not give its limits";
inline constexpr std::string_view kNoDisplayClock = "this present target has no display clock";
inline constexpr std::string_view kNoLatencyEvent =
    "the frame-latency event could not be created";

// --- window surface
inline constexpr std::string_view kNoSurface =
    "the WebGPU library did not make a surface for the window";
inline constexpr std::string_view kNoSurfaceCapabilities =
    "the window surface did not describe what it supports";
inline constexpr std::string_view kNoSurfaceFormat = "the window surface offers no format";

inline std::string SurfaceConfigureFailed(std::string_view reason) {
  return "the window surface could not be configured: " + std::string(reason);
}

inline std::string SurfaceTextureStatus(std::string_view status) {
  return "the window surface gave no texture (" + std::string(status) + ")";
}

inline std::string ShowFailed(std::string_view reason) {
  return "the frame could not be shown in the window: " + std::string(reason);
}

inline constexpr std::string_view kBlitShaderFailed = "the window blit shader was refused";
inline constexpr std::string_view kLayerShaderFailed = "the window's layer blend was refused";

// --- error scopes and waits
inline std::string ErrorScopeStatus(uint32_t status) {
  return "the WebGPU library could not report errors (status " + std::to_string(status) + ")";
}

inline constexpr std::string_view kQueueIdleFailed =
    "the WebGPU queue did not report its work done";

}  // namespace zpresent::msg
