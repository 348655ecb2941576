/*
 * Builds crash reports as JSON, stores them as files and reads them back. The configuration and
 * arguments are saved early in process-wide variables; a report then starts from the common
 * members, gains those of its kind and goes to the writer, which does nothing without a
 * configuration. Later the page is given the pending reports and acknowledges them by id, which
 * deletes the file. The id ties these steps together: it is the file name, and its leading UTC
 * time makes name order time order.
 */
#include "host/src/product/crash_report.h"

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <system_error>
#include <thread>

#include "base/utf8.h"
#include "host/src/process/stderr_writer.h"
#include "host/src/product/log_tail.h"
#include "host/src/product/messages.h"

namespace zantrel_host {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// Bounds the wait for the log: 50 tries have 49 pauses of 2 ms, so a lock that is never released
// costs about 98 ms instead of hanging the report.
constexpr int kLogTries = 50;
constexpr auto kLogTryPause = std::chrono::milliseconds(2);
constexpr size_t kLogLineBytes = 300;

std::once_flag g_config_once;
std::unique_ptr<CrashConfig> g_config;
std::vector<std::string> g_arguments;

std::string Hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

int64_t NowUnixMs() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1'000'000;
}

void ReplaceAll(std::string& text, const std::string& from, std::string_view to) {
  // An empty pattern matches at every position, so the loop below would never end.
  if (from.empty()) return;
  size_t at = 0;
  while ((at = text.find(from, at)) != std::string::npos) {
    text.replace(at, from.size(), to);
    // Continues after the inserted text, so a replacement is not searched again.
    at += to.size();
  }
}

// The first `count` characters of valid UTF-8 text.
std::string FirstCharacters(const std::string& text, size_t count) {
  // Steps over a lead byte and then its continuation bytes (10xxxxxx), so the cut never splits a
  // character. For "aéb" and a count of 2 it returns three bytes.
  size_t at = 0;
  for (size_t n = 0; n < count && at < text.size(); ++n) {
    ++at;
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
  }
  return text.substr(0, at);
}

// The id becomes part of a path that CrashAck deletes; without "/" and "." it cannot name a file
// outside the crash folder.
bool ValidAckId(std::string_view id) {
  if (id.empty() || id.size() > 63) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  });
}

}  // namespace

void SetCrashConfig(CrashConfig config) {
  // Only the call that wins moves its argument in. The object is never replaced, so pointers from
  // CurrentCrashConfig stay valid while the process runs.
  std::call_once(g_config_once, [&] { g_config = std::make_unique<CrashConfig>(std::move(config)); });
}

const CrashConfig* CurrentCrashConfig() { return g_config.get(); }

void SaveCrashArguments(int argc, const char* const* argv) {
  g_arguments.assign(argv, argv + argc);
}

std::string CrashReportId(int64_t unix_ms, std::string_view kind) {
  // Also keeps the remainder below from being negative. 1500 with kind "webview" gives
  // "19700101-000001-500-webview".
  if (unix_ms < 0) unix_ms = 0;
  const time_t seconds = static_cast<time_t>(unix_ms / 1000);
  tm utc{};
  ::gmtime_r(&seconds, &utc);
  char text[32];
  std::snprintf(text, sizeof text, "%04d%02d%02d-%02d%02d%02d-%03d-", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(unix_ms % 1000));
  return text + std::string(kind);
}

std::string ScrubUserProfile(std::string_view text, const EnvLookup& env) {
  std::string out(text);
  const std::optional<std::string> home = env("HOME");
  // A very short home such as "/" would match all over the text.
  if (!home || home->size() <= 3) return out;
  const std::string stored = zb::Utf8Lossy(*home);
  // The home may be quoted in three spellings: as stored, with forward slashes, and with doubled
  // backslashes as in escaped strings. A home without backslashes gives the same text three times,
  // and the later passes find nothing.
  std::string slashed = stored;
  std::replace(slashed.begin(), slashed.end(), '\\', '/');
  std::string doubled;
  for (char c : stored) {
    doubled += c;
    if (c == '\\') doubled += '\\';
  }
  ReplaceAll(out, stored, "~");
  ReplaceAll(out, slashed, "~");
  ReplaceAll(out, doubled, "~");
  return out;
}

std::string_view CrashCodeName(uint32_t code) {
  switch (code) {
    case 0xC0000005: return "EXCEPTION_ACCESS_VIOLATION";
    case 0xC00000FD: return "EXCEPTION_STACK_OVERFLOW";
    case 0xC0000409: return "STATUS_STACK_BUFFER_OVERRUN";
    case 0xC000001D: return "EXCEPTION_ILLEGAL_INSTRUCTION";
    case 0xC0000094: return "EXCEPTION_INT_DIVIDE_BY_ZERO";
    case 0xC0000374: return "STATUS_HEAP_CORRUPTION";
    case 0xC0000006: return "EXCEPTION_IN_PAGE_ERROR";
    case 0x80000003: return "EXCEPTION_BREAKPOINT";
    case 0xE06D7363: return "C++ exception";
    default: return "";
  }
}

std::string_view FailedProcessName(int64_t kind) {
  static constexpr std::string_view kNames[] = {
      "browser", "renderer", "renderer unresponsive", "frame renderer", "utility",
      "sandbox helper", "gpu", "ppapi plugin", "ppapi broker", "unknown"};
  // The bound is the length of the table above, so the two must change together.
  if (kind < 0 || kind >= 10) return "unknown";
  return kNames[kind];
}

std::string FrameText(uint64_t address, const std::optional<std::string>& module, uint64_t module_base) {
  if (!module) return Hex(address);
  // The address must not lie below the base, or the unsigned difference wraps. Address 0x701f with
  // base 0x7000 gives an offset of 0x1f.
  return *module + "+" + Hex(address - module_base);
}

CrashReportBase MakeCrashReportBase(std::string_view kind) {
  const int64_t now = NowUnixMs();
  const EnvLookup env = ProcessEnv();
  CrashReportBase base{CrashReportId(now, kind), Json::object()};
  Json args = Json::array();
  // Converted to UTF-8 before scrubbing because the home is converted the same way; otherwise a
  // home with invalid bytes would not match.
  for (const std::string& arg : g_arguments) args.push_back(ScrubUserProfile(zb::Utf8Lossy(arg), env));
  Json log = Json::array();
  std::vector<std::string> lines;
  bool got = false;
  for (int attempt = 0; attempt < kLogTries && !got; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(kLogTryPause);
    got = ProcessLogTail().TryLines(lines);
  }
  if (got) {
    for (const std::string& line : lines) log.push_back(ScrubUserProfile(zb::Utf8Lossy(line), env));
  } else {
    log.push_back(msg::kLogRingBusy);
  }
  const CrashConfig* config = CurrentCrashConfig();
  // ordered_json keeps insertion order, so these assignments set the order of members in the file.
  Json& report = base.report;
  report["id"] = base.id;
  report["ts"] = now;
  report["kind"] = std::string(kind);
  report["version"] = config ? zb::Utf8Lossy(config->version) : std::string();
  report["gpu"] = config ? config->gpu : Json();
  report["safeMode"] = config ? config->safe_mode : 0;
  report["product"] = config ? config->product : false;
  report["args"] = std::move(args);
  report["log"] = std::move(log);
  return base;
}

std::optional<fs::path> WriteCrashReport(const std::string& id, const Json& report) {
  const CrashConfig* config = CurrentCrashConfig();
  if (config == nullptr) return std::nullopt;
  const fs::path path = config->crash_folder / (id + ".json");
  fs::path temporary = path;
  // The name now ends in ".json.tmp", so a listing of "json" files does not pick up an unfinished
  // report.
  temporary += ".tmp";
  std::string text;
  try {
    // Invalid UTF-8 is written as replacement characters instead of making dump throw.
    text = report.dump(2, ' ', false, Json::error_handler_t::replace);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
    out.flush();
    // Covers a failed open as well as a failed write, which the flush brings out before the
    // rename.
    if (!out) {
      std::error_code ignored;
      fs::remove(temporary, ignored);
      return std::nullopt;
    }
  }
  std::error_code error;
  fs::rename(temporary, path, error);
  if (error) {
    fs::remove(temporary, error);
    return std::nullopt;
  }
  WriteStderrLine(msg::CrashReportWritten(path.string()));
  return path;
}

std::vector<fs::path> ListCrashFiles(const fs::path& folder, std::string_view extension) {
  std::vector<fs::path> files;
  std::error_code error;
  fs::directory_iterator it(folder, error);
  if (error) return files;
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) break;
    const std::string name = it->path().filename().string();
    const size_t dot = name.rfind('.');
    // A name whose only dot comes first, such as ".json", counts as having no extension.
    if (dot == std::string::npos || dot == 0 || name == "..") continue;
    if (std::string_view(name).substr(dot + 1) == extension) files.push_back(it->path());
  }
  std::stable_sort(files.begin(), files.end());
  return files;
}

std::vector<Json> PendingCrashReports(const fs::path& folder, size_t limit) {
  std::vector<Json> entries;
  const std::vector<fs::path> files = ListCrashFiles(folder, "json");
  size_t looked = 0;
  // Walks the sorted list backwards for newest first. Skipped files advance the count too: with a
  // limit of 3 and one damaged file among the newest three, two entries come back.
  for (auto it = files.rbegin(); it != files.rend() && looked < limit; ++it, ++looked) {
    std::ifstream in(*it, std::ios::binary);
    if (!in) continue;
    std::stringstream text;
    text << in.rdbuf();
    // With exceptions off, bad JSON gives a discarded value, which the next line filters out.
    Json report = Json::parse(text.str(), nullptr, false);
    if (report.is_discarded() || !report.is_object()) continue;
    if (auto log = report.find("log"); log != report.end() && log->is_array()) {
      for (Json& line : *log) {
        if (line.is_string() && line.get_ref<const std::string&>().size() > kLogLineBytes) {
          line = FirstCharacters(line.get_ref<const std::string&>(), kLogLineBytes) + "...";
        }
      }
    }
    // Taken from the file name and not from the report's own "id", because CrashAck finds the file
    // by this name.
    std::string id = zb::Utf8Lossy(it->stem().string());
    entries.push_back(Json{{"id", std::move(id)}, {"report", std::move(report)}});
  }
  return entries;
}

std::optional<fs::path> CrashReportWebview(const Json& failure) {
  CrashReportBase base = MakeCrashReportBase("webview");
  Json& report = base.report;
  report["failure"] = failure;
  // Missing members and a failure that is not an object read as null, so a report is still made:
  // "unknown process failed (reason null, exit null)".
  const auto member = [&](const char* name) -> Json {
    if (!failure.is_object()) return nullptr;
    const auto it = failure.find(name);
    return it == failure.end() ? Json(nullptr) : *it;
  };
  const Json kind = member("kind");
  const int64_t kind_number = kind.is_number_integer() ? kind.get<int64_t>() : -1;
  report["code"] = std::string(FailedProcessName(kind_number)) + " process failed (reason " +
                   member("reason").dump() + ", exit " + member("exit").dump() + ")";
  const Json module = member("module");
  if (module.is_string() && !module.get_ref<const std::string&>().empty()) {
    const std::string& path = module.get_ref<const std::string&>();
    // Accepts both separators, so "/opt/a.so" and "C:\x\a.so" both give "a.so".
    const size_t slash = path.find_last_of("/\\");
    report["module"] = slash == std::string::npos ? path : path.substr(slash + 1);
  }
  return WriteCrashReport(base.id, report);
}

bool CrashAck(const fs::path& folder, std::string_view id) {
  if (!ValidAckId(id)) return false;
  std::error_code error;
  // Removing a file that does not exist is no error but returns false, so a second acknowledgement
  // of the same id reports false.
  const bool deleted = fs::remove(folder / (std::string(id) + ".json"), error) && !error;
  WriteStderrLine(msg::CrashAcked(id, deleted));
  return deleted;
}

}  // namespace zantrel_host
