// Every text of script mode that a user or a script reads: the "[host] " lines of the script
// runtime, the set-up errors of create_script_runtime and the errors of the host operations.
#pragma once

#include <string>
#include <string_view>

namespace zantrel_host::msg {

// ---- script runtime -----------------------------------------------------------------------

// A set-up failure: "[host] " + text, then exit code 1.
inline std::string SetupFailedLine(std::string_view error) {
  return "[host] " + std::string(error);
}
// An exception of a bootstrap hook; the run goes on.
inline std::string UncaughtLine(std::string_view error) {
  return "[host] uncaught: " + std::string(error);
}
// An error of the event loop or of the main module's evaluation; the run ends with code 1.
inline std::string ScriptErrorLine(std::string_view error) {
  return "[host] error: " + std::string(error);
}

inline constexpr std::string_view kNoBootstrap = "no bootstrap()";
inline constexpr std::string_view kBootstrapThrew = "bootstrap() threw";
inline constexpr std::string_view kBootstrapResult = "bootstrap() result";
// The embedded bootstrap module always returns every hook; anything else is a broken build.
inline constexpr std::string_view kHookNotFunction = "bootstrap hook is not a function";
inline std::string ScriptRuntimeCreateFailed(std::string_view error) {
  return "script runtime: " + std::string(error);
}

// ---- host operations ----------------------------------------------------------------------

inline constexpr std::string_view kExpectedI32 = "expected i32";
inline constexpr std::string_view kExpectedU32 = "expected u32";
inline constexpr std::string_view kExpectedF64 = "expected f64";
inline constexpr std::string_view kExpectedTypedView = "expected typed ArrayBufferView";
inline constexpr std::string_view kBufferMissing = "buffer missing";
inline constexpr std::string_view kArrayAllocFailed = "failed to allocate array";
// A write that the system accepted without taking a single byte.
inline constexpr std::string_view kWriteZero = "failed to write whole buffer";
inline constexpr std::string_view kStringAllocFailed =
    "failed to allocate string; buffer exceeds maximum length";

inline constexpr std::string_view kUpscalerQueryNotDevice = "query(device): not a GPUDevice";
inline constexpr std::string_view kNoUpscalerBackend =
    "no upscaler backend (run with --sl and / or --fsr and / or --xess)";
inline constexpr std::string_view kReflexNeedsSl = "Reflex: run with --sl";
inline constexpr std::string_view kEvaluateParams = "evaluate: params";
inline constexpr std::string_view kEvaluatePrefix = "evaluate: ";
inline constexpr std::string_view kCreateNotDevice = "create: not a GPUDevice";
// "<label> is not a GPUTexture", the label naming the argument ("evaluate: color").
inline std::string NotATexture(std::string_view label) {
  return std::string(label) + " is not a GPUTexture";
}

inline constexpr std::string_view kFramegenSetNotDevice = "framegen.set: not a GPUDevice";
inline constexpr std::string_view kPrepareParams = "prepare: params";
inline constexpr std::string_view kPrepareNotDevice = "prepare: not a GPUDevice";
inline constexpr std::string_view kPrepareDepth = "prepare: depth";
inline constexpr std::string_view kPrepareMotion = "prepare: motion";
inline constexpr std::string_view kPreparePrefix = "prepare: ";

inline constexpr std::string_view kPresentStatsOwnOnly =
    R"({"available":false,"reason":"--swapchain own only"})";

}  // namespace zantrel_host::msg
