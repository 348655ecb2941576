// Texts of the product services that a user reads.
#pragma once

#include <string>
#include <string_view>

namespace zantrel_host::msg {

inline std::string VersionLine(std::string_view version, bool product) {
  std::string line = "[host] zantrel-host " + std::string(version);
  if (product) line += " (product)";
  return line;
}

inline std::string HostJsonCannotWrite(std::string_view path) {
  return "[host] host.json: cannot write " + std::string(path);
}

// The launcher's start-up errors: the shell prints them in its "straight to the game" line.
inline constexpr std::string_view kNoProductDataFolder = "no product data folder";
inline constexpr std::string_view kLauncherPanic = "panic";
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

inline std::string CrashAcked(std::string_view id, bool deleted) {
  return "[host] crash report " + std::string(id) + " sent by the page" +
         (deleted ? ": deleted" : " (no such file)");
}

}  // namespace zantrel_host::msg
