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

// Self-update: the check and the download on the "update" thread.
inline std::string UpdateDownloaded(std::string_view version) {
  return "[host] update " + std::string(version) + " downloaded: applied on exit";
}
inline std::string UpdateCheckFailed(std::string_view error) {
  return "[host] update check: " + std::string(error);
}
inline constexpr std::string_view kUpdateThread = "update";
inline constexpr std::string_view kUpdateProgressThread = "update-progress";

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

namespace zantrel_host::msg {

// Self-update at exit.
inline std::string UpdateAppliesAfterExit(std::string_view version, std::string_view updater,
                                          bool restart) {
  return "[host] update " + std::string(version) + ": " + std::string(updater) +
         " applies it after exit" + (restart ? " + restarts" : "");
}
inline std::string UpdateApplyFailed(std::string_view version, std::string_view error) {
  return "[host] update " + std::string(version) + ": " + std::string(error);
}
inline std::string UpdaterCannotStart(std::string_view path, std::string_view why) {
  return "cannot start " + std::string(path) + ": " + std::string(why);
}

}  // namespace zantrel_host::msg
