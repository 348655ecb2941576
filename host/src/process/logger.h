// The process's log facade and its stderr sink. Libraries and subsystems log records with a
// level and a target; records above the maximum level are dropped before they are formatted.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zantrel_host {

enum class LogLevel : int { kOff = 0, kError = 1, kWarn = 2, kInfo = 3, kDebug = 4, kTrace = 5 };

// "ERROR", "WARN", "INFO", "DEBUG", "TRACE"; "OFF" for kOff.
std::string_view LogLevelName(LogLevel level);

// The level that ZANTREL_LOG names ("off" ... "trace", any case); warn when unset, not UTF-8 or
// anything else.
LogLevel LogLevelFromEnv(const std::optional<std::string>& value);

// "[LEVEL target] message".
std::string FormatLogLine(LogLevel level, std::string_view target, std::string_view message);

class Logger {
 public:
  virtual ~Logger() = default;
  virtual bool Enabled(LogLevel level) const = 0;
  virtual void Log(LogLevel level, std::string_view target, std::string_view message) = 0;
};

// Writes each record as one line on stderr; holds no state but the facade's maximum level.
class StderrLogger final : public Logger {
 public:
  bool Enabled(LogLevel level) const override;
  void Log(LogLevel level, std::string_view target, std::string_view message) override;
};

// Installs `logger` (which must outlive the process) with `max_level`; only the first call of a
// process takes effect. Before it, every record is dropped.
void InstallLogger(Logger* logger, LogLevel max_level);
LogLevel MaxLogLevel();

// The facade: hands the record to the installed logger when its level is enabled.
void Log(LogLevel level, std::string_view target, std::string_view message);

}  // namespace zantrel_host
