// Every text of the own swapchain that a user, a page or a script reads: the errors of its
// configuration, present and resize, the "[host] own swapchain: " and "[host] fsr fg: " lines,
// the exit summary and the texts of the script-mode page view set-up. Code and tests refer to
// these names, so each exact text is written once.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace zantrel_host::presentation::swapchain_msg {

// ---- errors given to the canvas, the page and the set-up
// Kept in the wording of the platform the system was first written for: pages and scripts match
// on it. Here it means: the device is not on a back end the present target can show.
inline constexpr std::string_view kNeedsDx12 = "--swapchain own needs the dx12 backend";
inline constexpr std::string_view kStorageBinding =
    "swapchain back buffers cannot be STORAGE_BINDING";
inline std::string NotSwapchainFormat(std::string_view format_name) {
  return "canvas format " + std::string(format_name) + " is not a swapchain format";
}
inline std::string CreateSwapChainForComposition(std::string_view error) {
  return "CreateSwapChainForComposition: " + std::string(error);
}
inline std::string SetMaximumFrameLatency(std::string_view error) {
  return "SetMaximumFrameLatency: " + std::string(error);
}
inline std::string GetBuffer(std::string_view error) {
  return "GetBuffer: " + std::string(error);
}
inline std::string CreateTextureFromHal(std::string_view error) {
  return "create_texture_from_hal: " + std::string(error);
}
inline constexpr std::string_view kFramegenNeedsFsr = "frame generation: run with --fsr";
inline constexpr std::string_view kNotConfigured = "swapchain not configured";
inline constexpr std::string_view kNoBackBuffers = "no back buffers (resize failed)";
inline std::string Present(std::string_view error) { return "Present: " + std::string(error); }

// A vendor library that answered a swapchain request with nothing.
inline constexpr std::string_view kNoFrameGenSwapchain = "no swapchain was given back";

// Why a back buffer handed out by the present target cannot be the configured one.
inline constexpr std::string_view kBufferMismatch =
    "the back buffer does not have the swapchain's size and format";

// ---- lines on stderr
inline std::string SwapchainLine(uint32_t width, uint32_t height, uint32_t dxgi_format,
                                 uint32_t buffer_count, std::string_view kind, uint32_t latency,
                                 bool tearing, std::string_view present) {
  return "[host] own swapchain: " + std::to_string(width) + "x" + std::to_string(height) +
         " DXGI_FORMAT(" + std::to_string(dxgi_format) + ") flip-discard x" +
         std::to_string(buffer_count) + ", " + std::string(kind) + ", max latency " +
         std::to_string(latency) + ", tearing " + (tearing ? "true" : "false") + ", present " +
         std::string(present);
}
inline constexpr std::string_view kKindComposition = "composition";
inline std::string KindFrameGen(std::string_view variant) {
  return "FSR FG proxy (" + std::string(variant) + ")";
}
inline std::string StreamlineProxy(bool same_object) {
  return std::string("[host] own swapchain: Streamline proxy ") +
         (same_object ? "no (same object)" : "yes");
}
inline std::string StreamlineProxyFailed(std::string_view error) {
  return "[host] own swapchain: Streamline proxy failed (" + std::string(error) +
         "), native Present";
}
inline std::string ProxyFactoryFailed(std::string_view error) {
  return "[host] fsr fg: Streamline proxy factory failed (" + std::string(error) +
         "), native factory";
}
inline std::string WrapFailed(std::string_view error) {
  return "[host] fsr fg: wrap of the composition swapchain failed: " + std::string(error) +
         " -> no frame generation";
}
inline std::string FgSwapchainFailed(std::string_view error) {
  return "[host] fsr fg: FG swapchain failed: " + std::string(error) + " -> composition swapchain";
}
inline std::string ResizeBuffersFailed(uint32_t width, uint32_t height, std::string_view error) {
  return "[host] own swapchain: ResizeBuffers " + std::to_string(width) + "x" +
         std::to_string(height) + ": " + std::string(error);
}
inline std::string Resized(uint32_t width, uint32_t height) {
  return "[host] own swapchain: resized " + std::to_string(width) + "x" + std::to_string(height);
}
inline std::string SwapchainError(std::string_view error) {
  return "[host] own swapchain: " + std::string(error);
}

// ---- the script-mode page view set-up (each printed by the caller as "[host] " + text)
inline std::string DirectComposition(std::string_view error) {
  return "DirectComposition: " + std::string(error);
}

// ---- the exit summary of a scanout tracker
// A millisecond value with `decimals` places; a value that is not a number (an empty series)
// prints as NaN.
inline std::string FixedOrNaN(double value, int decimals) {
  if (std::isnan(value)) return "NaN";
  char text[64];
  std::snprintf(text, sizeof(text), "%.*f", decimals, value);
  return text;
}
inline std::string PresentSummary(uint64_t presents, double frame_start_median,
                                  double frame_start_p95, double present_median,
                                  double present_p95, size_t samples,
                                  const uint32_t (&mode_counts)[5], double present_avg_ms) {
  return "presents " + std::to_string(presents) + " | latency frame start -> scanout median " +
         FixedOrNaN(frame_start_median, 2) + " p95 " + FixedOrNaN(frame_start_p95, 2) +
         " ms, Present -> scanout median " + FixedOrNaN(present_median, 2) + " p95 " +
         FixedOrNaN(present_p95, 2) + " ms (" + std::to_string(samples) +
         " samples) | DXGI media composition mode: composed " + std::to_string(mode_counts[0]) +
         " overlay " + std::to_string(mode_counts[1]) + " none " + std::to_string(mode_counts[2]) +
         " failure " + std::to_string(mode_counts[3]) + " n/a " + std::to_string(mode_counts[4]) +
         " | Present() " + FixedOrNaN(present_avg_ms, 3) + " ms avg";
}

// ---- cross-adapter detection and the GPU preference
inline std::string CrossAdapterLine(std::string_view panel, std::string_view render, bool cross) {
  return "[host] display: panel " + std::string(panel) + ", render " + std::string(render) +
         ": cross-adapter " + (cross ? "true" : "false");
}
inline constexpr std::string_view kGpuPreferenceNoOp =
    "the per-application GPU preference has no equivalent on Linux; nothing was recorded";

// ---- environment
inline constexpr const char* kSlNoProxyEnv = "ZANTREL_SL_NOPROXY";
inline constexpr const char* kSlFfxProxyEnv = "ZANTREL_SL_FFX_PROXY";

}  // namespace zantrel_host::presentation::swapchain_msg
