// Texts of the product services that a user reads.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "host/src/product/gpu_info.h"

namespace zantrel_host::msg {

// Product::Open prints this right after the capture starts. Version "0.1.0+1a2b3c4d5" in product
// mode gives "[host] zantrel-host 0.1.0+1a2b3c4d5 (product)". The view is copied into a
// std::string because + cannot join a string literal and a string_view.
inline std::string VersionLine(std::string_view version, bool product) {
  std::string line = "[host] zantrel-host " + std::string(version);
  if (product) line += " (product)";
  return line;
}

inline std::string HostJsonCannotWrite(std::string_view path) {
  return "[host] host.json: cannot write " + std::string(path);
}

// Self-update: the check and the download on the "update" thread.
inline std::string UpdateDownloaded(std::string_view version) {
  return "[host] update " + std::string(version) + " downloaded: applied on exit";
}
inline std::string UpdateCheckFailed(std::string_view error) {
  return "[host] update check: " + std::string(error);
}
inline constexpr std::string_view kUpdateThread = "update";
inline constexpr std::string_view kUpdateProgressThread = "update-progress";

// The launcher's start-up errors: the shell prints them in its "straight to the game" line.
inline constexpr std::string_view kNoProductDataFolder = "no product data folder";
inline constexpr std::string_view kLauncherPanic = "panic";
// Returned without the "[host]" prefix, since the text becomes part of another line;
// BadLauncherUrl does the same.
inline std::string NoLauncherUrl(std::string_view game_address) {
  return "no launcher url from " + std::string(game_address);
}
inline std::string BadLauncherUrl(std::string_view address) {
  return "bad launcher url " + std::string(address);
}

}  // namespace zantrel_host::msg

namespace zantrel_host::msg {

inline constexpr std::string_view kLogRingBusy = "(log ring busy)";

inline std::string CrashReportWritten(std::string_view path) {
  return "[host] crash report " + std::string(path);
}

// False has one meaning in the text, a missing file: id "a1" then gives "[host] crash report a1
// sent by the page (no such file)". Passing false for another reason would mislead the reader.
inline std::string CrashAcked(std::string_view id, bool deleted) {
  return "[host] crash report " + std::string(id) + " sent by the page" +
         (deleted ? ": deleted" : " (no such file)");
}

}  // namespace zantrel_host::msg

namespace zantrel_host::msg {

// Self-update at exit.
inline std::string UpdateAppliesAfterExit(std::string_view version, std::string_view updater,
                                          bool restart) {
  // The parentheses around the choice are needed: + binds tighter than ?:, so without them the
  // whole joined string would become the condition.
  return "[host] update " + std::string(version) + ": " + std::string(updater) +
         " applies it after exit" + (restart ? " + restarts" : "");
}
inline std::string UpdateApplyFailed(std::string_view version, std::string_view error) {
  return "[host] update " + std::string(version) + ": " + std::string(error);
}
// Carries no "[host] update" prefix, so it can serve as the `error` of UpdateApplyFailed without
// repeating it.
inline std::string UpdaterCannotStart(std::string_view path, std::string_view why) {
  return "cannot start " + std::string(path) + ": " + std::string(why);
}

}  // namespace zantrel_host::msg

// Product start.
namespace zantrel_host::msg {

inline constexpr std::string_view kRuntimeMissing = "[host] WebView2 Runtime missing";
inline constexpr std::string_view kRuntimeMissingCaption = "Quillane";
// The text ends in a question, so the dialog that shows it has to offer a yes or no answer. The
// address stands on a line of its own, set off from the question by an empty line.
inline std::string RuntimeMissingText(std::string_view browser_address) {
  return "Quillane needs the Microsoft Edge WebView2 Runtime, which is not installed on this PC.\n"
         "\n"
         "Install it from Microsoft (\"WebView2 Runtime\"), or play in your browser:\n" +
         std::string(browser_address) +
         "\n"
         "\n"
         "Open the browser version now?";
}

// std::to_string widens the uint8_t to int and prints its digits; appending `safe_mode` itself
// would add a raw character. Values 3 and 1 give "[host] 3 failed starts in a row: safe mode 1".
inline std::string FailedStartsLine(uint32_t failed_starts, uint8_t safe_mode) {
  return "[host] " + std::to_string(failed_starts) + " failed starts in a row: safe mode " +
         std::to_string(safe_mode);
}

// The mode is fixed in the text, not passed in, so this must change along with the mode chosen
// when no adapter is found.
inline constexpr std::string_view kNoUsableAdapter =
    "[host] no usable D3D12 adapter: safe mode 2 (the page's own WebGPU)";

// The ids are lower-case hex padded to at least four digits: vendor 0x10de and device 0x73f print
// as "10de:073f". An empty `driver_nv` leaves out its parentheses as well, so no "()" appears.
inline std::string GpuLine(const GpuInfo& gpu, bool ray_query, uint8_t safe_mode) {
  char ids[32];
  std::snprintf(ids, sizeof ids, "%04x:%04x", gpu.vendor, gpu.device);
  return "[host] gpu " + gpu.name + " " + ids + " driver " + gpu.driver +
         (gpu.driver_nv.empty() ? std::string() : " (" + gpu.driver_nv + ")") + " FL " +
         gpu.feature_level + " ray query " + (ray_query ? "true" : "false") + " | safe mode " +
         std::to_string(safe_mode);
}

// One decimal is enough here, and std::to_string would print six: 2.26 seconds reads "2.3 s".
inline std::string StartOkLine(std::string_view reason, double seconds) {
  char elapsed[32];
  std::snprintf(elapsed, sizeof elapsed, "%.1f", seconds);
  return "[host] start ok (" + std::string(reason) + ", " + elapsed + " s): crash-loop guard reset";
}

// "report(s)" covers one and many alike. Zero is not special and would print "0 crash report(s)",
// so skipping the line is up to the caller.
inline std::string EarlierCrashReportsLine(size_t count) {
  return "[host] " + std::to_string(count) + " crash report(s) of earlier runs go to the page";
}

}  // namespace zantrel_host::msg
