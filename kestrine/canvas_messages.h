// The texts of the canvas family: the canvas context, the window surface and the canvas on the
// host's own swapchain.
#pragma once

#include <string>
#include <string_view>

namespace kestrine::msg {

// ---- GPUCanvasContext
inline constexpr std::string_view kCanvasContextClass = "GPUCanvasContext";
// The label of the stand-in that a frame's texture and views become after its present.
inline constexpr std::string_view kCanvasTextureUsedAfterPresent =
    "canvas texture used after present";
inline constexpr std::string_view kTransientAttachmentUsage =
    "`GPUCanvasConfiguration.usage` must not include `TRANSIENT_ATTACHMENT`";
// UnconfiguredContext, thrown as a DOMException of this name.
inline constexpr std::string_view kContextNotConfigured = "Context is not configured";
inline constexpr std::string_view kInvalidStateError = "InvalidStateError";
// InvalidStatus: the surface answered timeout, outdated or lost.
inline constexpr std::string_view kInvalidSurfaceStatus = "Invalid Surface Status";
// Surface: an error status without a text the device could capture; the implementation gives
// one only for a surface it could not configure (it prints its own text).
inline constexpr std::string_view kSurfaceNotConfigured =
    "Surface is not configured for presentation";

// ---- UnsafeWindowSurface
inline constexpr std::string_view kWindowSurfaceClass = "UnsafeWindowSurface";
inline constexpr std::string_view kNotAnObject = "is not an object";
inline std::string MissingField(std::string_view member) {
  return "missing field '" + std::string(member) + "'";
}
inline std::string InvalidSystemKind(std::string_view system) {
  return "Invalid system kind '" + std::string(system) + "'";
}
inline constexpr std::string_view kExpectedExternal = "expected external";
// The constructor's width and height, and resize's arguments: two spellings on purpose.
inline constexpr std::string_view kConstructorExpectedU32 = "Expected u32";
inline constexpr std::string_view kResizeExpectedU32 = "expected u32";
inline constexpr std::string_view kWebGpuNotInitiated =
    "Cannot create surface outside of WebGPU context. Did you forget to call "
    "`navigator.gpu.requestAdapter()`?";
inline constexpr std::string_view kInvalidParameters = "Invalid parameters";
// Only X11 windows can carry a surface in this build.
inline constexpr std::string_view kInvalidSystem = "Invalid system on Linux";
// The implementation made no surface and said nothing about why.
inline constexpr std::string_view kCreateSurfaceFailed = "failed to create the surface";
inline constexpr std::string_view kGetContextNeverCalled = "getContext was never called";

// ---- the canvas on the host's swapchain
inline constexpr std::string_view kConfigureWhileTextureHeld =
    "configure() between getCurrentTexture() and present";
inline constexpr std::string_view kQueueNotGpuQueue = "device.queue is not a GPUQueue";
// A run whose canvas does not present through the own swapchain.
inline constexpr std::string_view kNotSupportedError = "NotSupportedError";
inline constexpr std::string_view kNoHalCanvas =
    "the own swapchain's canvas is not available (run with --swapchain own)";

}  // namespace kestrine::msg
