// Crash report files: one pretty-printed JSON file per report in the crash folder, named by an id
// of the UTC time and the report's kind; the reading of earlier reports for the page and the
// page's acknowledgement that deletes one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/src/process/environment.h"

namespace zantrel_host {

// What every report quotes of the run; read-only once set.
struct CrashConfig {
  std::filesystem::path crash_folder;
  nlohmann::ordered_json gpu;  // null until the GPU information is known
  std::string version;
  bool product = false;
  uint8_t safe_mode = 0;
};

// Sets the config once; later calls are ignored. Reports are written only once it is set.
void SetCrashConfig(CrashConfig config);
const CrashConfig* CurrentCrashConfig();
// The process's argument vector as started, which reports quote.
void SaveCrashArguments(int argc, const char* const* argv);

// "YYYYMMDD-HHMMSS-mmm-kind" from milliseconds since 1970 UTC; a time before 1970 counts as 1970.
std::string CrashReportId(int64_t unix_ms, std::string_view kind);

// Replaces the user's home folder ($HOME) in `text` by "~"; a home of 3 bytes or fewer changes
// nothing.
std::string ScrubUserProfile(std::string_view text, const EnvLookup& env);

// The code's name for the "codeName" member; empty for a code not in the table.
std::string_view CrashCodeName(uint32_t code);
// The name of a failed browser process's kind; "unknown" outside the table.
std::string_view FailedProcessName(int64_t kind);

// "module+0x1f" for an address inside a loaded module, "0x1f" elsewhere.
std::string FrameText(uint64_t address, const std::optional<std::string>& module, uint64_t module_base);

// A new report's id and its common members. The log tail's lock is tried 50 times 2 ms apart;
// then the log is ["(log ring busy)"].
struct CrashReportBase {
  std::string id;
  nlohmann::ordered_json report;
};
CrashReportBase MakeCrashReportBase(std::string_view kind);

// Writes "{id}.json" in the crash folder through a temporary file renamed over it, so a write
// cut short never destroys a complete earlier one. None without a config or on any error.
std::optional<std::filesystem::path> WriteCrashReport(const std::string& id,
                                                      const nlohmann::ordered_json& report);

// The folder's files with exactly this extension (no dot), sorted by path; empty when the folder
// cannot be read.
std::vector<std::filesystem::path> ListCrashFiles(const std::filesystem::path& folder,
                                                  std::string_view extension);

// The newest `limit` reports, newest first, as {"id", "report"}; a file that cannot be read or
// is not a JSON object is skipped but counts toward the limit. Log lines over 300 bytes are cut
// to 300 characters and "...".
std::vector<nlohmann::ordered_json> PendingCrashReports(const std::filesystem::path& folder, size_t limit);

// Writes a report of kind "webview" for a failed browser process: the whole failure message,
// "{name} process failed (reason {}, exit {})" and the failing module's file name.
std::optional<std::filesystem::path> CrashReportWebview(const nlohmann::ordered_json& failure);

// Deletes the report "{id}.json" the page has taken; an id that is not 1 to 63 ASCII letters,
// digits or "-" deletes nothing and prints nothing. The minidump stays for retention.
bool CrashAck(const std::filesystem::path& folder, std::string_view id);

}  // namespace zantrel_host
