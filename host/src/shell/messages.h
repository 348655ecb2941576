// Every text of the host shell's start-up and shutdown that a user reads: the "[host] " lines
// on stderr and the exit statistics. Code and tests refer to these names, so each exact text is
// written once.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace zantrel_host::msg {

// ---- start-up and shutdown ----------------------------------------------------------------

inline std::string OwnSwapchainSummary(std::string_view summary) {
  return "[host] own swapchain: " + std::string(summary);
}
inline std::string PresentPacingSummary(std::string_view stats_json) {
  return "[host] present pacing: " + std::string(stats_json);
}

inline constexpr std::string_view kShaderCompilerFxc =
    "[host] dx12 shader compiler: fxc (no dxcompiler.dll: no ray query)";
inline std::string ShaderCompilerDxc(std::string_view path) {
  return "[host] dx12 shader compiler: dxc " + std::string(path);
}
inline std::string SdkErrorLine(std::string_view option, std::string_view error) {
  return "[host] " + std::string(option) + ": " + std::string(error);
}
inline constexpr std::string_view kStreamlineReady =
    "[host] streamline 2.14.1 initialised (manual hooking)";
inline constexpr std::string_view kFfxReady =
    "[host] fidelityfx sdk 2.3.0 loaded (libamd_fidelityfx_loader_dx12.so)";
inline std::string XessReady(std::string_view version) {
  return "[host] xess sdk " + std::string(version) + " loaded (libxess.so)";
}
inline std::string EventLoopError(std::string_view error) {
  return "[host] event loop: " + std::string(error);
}
inline std::string LauncherStraightToGame(std::string_view error) {
  return "[host] launcher: " + std::string(error) + " -- straight to the game";
}

// Windows attaches a GUI process to its parent's console; here stderr is simply inherited.
inline constexpr std::string_view kConsoleAttachNoop =
    "console attach: nothing to do here, stderr is inherited from the parent";

// ---- exit statistics ----------------------------------------------------------------------

inline std::string FramesLine(unsigned long long frames, double seconds, double fps) {
  char buf[160];
  std::snprintf(buf, sizeof buf, "[host] frames %llu in %.2f s = %.1f fps", frames, seconds, fps);
  return buf;
}
inline std::string SteadyLine(double fps, double median_ms, double p99_ms, double max_ms) {
  char buf[200];
  std::snprintf(buf, sizeof buf,
                "[host] steady %.1f fps | frame interval median %.2f p99 %.2f max %.2f ms", fps,
                median_ms, p99_ms, max_ms);
  return buf;
}

}  // namespace zantrel_host::msg
