// The texts of the adapter and device family.
#pragma once

#include <string>
#include <string_view>

namespace kestrine::msg {

// Adapter requests: the variable names a back end this build cannot use.
inline std::string UnknownBackend(std::string_view name) {
  return "[webgpu] warning: KESTRINE_BACKEND: unknown or unavailable back end \"" +
         std::string(name) + "\" skipped";
}
inline constexpr std::string_view kNoBackend =
    "[webgpu] warning: KESTRINE_BACKEND names no back end of this build; no adapter can be found";

// Device requests.
inline constexpr std::string_view kRequiredFeaturesNotASubset =
    "requiredFeatures must be a subset of the adapter features";
inline constexpr std::string_view kIntelIntegratedOnVulkan =
    "Intel integrated GPU on Vulkan is refused by the host (driver crash at device creation); "
    "use dx12";

// Graphics-debugger captures: no debugger is attached to this implementation.
inline constexpr std::string_view kCaptureUnavailable =
    "[webgpu] debug: graphics-debugger capture is not available with this implementation";

}  // namespace kestrine::msg
