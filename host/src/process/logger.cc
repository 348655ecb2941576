/*
 * Routes log records from any thread to one installed logger and formats them for stderr. Log
 * loads the global logger and asks it whether the level is enabled; StderrLogger answers from the
 * global maximum level, then formats and writes the line. InstallLogger has to come first, since
 * records logged before it are dropped.
 */
#include "host/src/process/logger.h"

#include <algorithm>
#include <atomic>
#include <cctype>

#include "host/src/process/stderr_writer.h"

namespace zantrel_host {
namespace {

// Written once, before other threads exist; read from any thread.
std::atomic<Logger*> g_logger{nullptr};
std::atomic<int> g_max_level{static_cast<int>(LogLevel::kOff)};

}  // namespace

std::string_view LogLevelName(LogLevel level) {
  switch (level) {
    case LogLevel::kOff:
      return "OFF";
    case LogLevel::kError:
      return "ERROR";
    case LogLevel::kWarn:
      return "WARN";
    case LogLevel::kInfo:
      return "INFO";
    case LogLevel::kDebug:
      return "DEBUG";
    case LogLevel::kTrace:
      return "TRACE";
  }
  return "?";
}

LogLevel LogLevelFromEnv(const std::optional<std::string>& value) {
  if (!value) return LogLevel::kWarn;
  std::string lower = *value;
  // The unsigned char parameter matters: std::tolower is undefined for negative values other than
  // EOF, which a plain char can hold.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // Only ASCII letters are lowered, so non-UTF-8 bytes can never make one of these words.
  constexpr std::pair<std::string_view, LogLevel> kNames[] = {
      {"off", LogLevel::kOff},     {"error", LogLevel::kError}, {"warn", LogLevel::kWarn},
      {"info", LogLevel::kInfo},   {"debug", LogLevel::kDebug}, {"trace", LogLevel::kTrace},
  };
  for (const auto& [name, level] : kNames) {
    if (lower == name) return level;
  }
  return LogLevel::kWarn;
}

std::string FormatLogLine(LogLevel level, std::string_view target, std::string_view message) {
  std::string line = "[";
  line += LogLevelName(level);
  line += ' ';
  line += target;
  line += "] ";
  line += message;
  return line;
}

bool StderrLogger::Enabled(LogLevel level) const {
  // kOff is 0 and would pass the comparison at every maximum, so it is excluded by name. With a
  // maximum of kWarn (2), kError (1) passes and kInfo (3) does not.
  return level != LogLevel::kOff && static_cast<int>(level) <= static_cast<int>(MaxLogLevel());
}

void StderrLogger::Log(LogLevel level, std::string_view target, std::string_view message) {
  if (Enabled(level)) WriteStderrLine(FormatLogLine(level, target, message));
}

void InstallLogger(Logger* logger, LogLevel max_level) {
  Logger* expected = nullptr;
  // The exchange succeeds only while no logger is set, so a later call changes neither the logger
  // nor the level. Until the level is stored, StderrLogger still sees kOff and drops records.
  if (g_logger.compare_exchange_strong(expected, logger)) {
    g_max_level.store(static_cast<int>(max_level), std::memory_order_release);
  }
}

LogLevel MaxLogLevel() {
  return static_cast<LogLevel>(g_max_level.load(std::memory_order_acquire));
}

void Log(LogLevel level, std::string_view target, std::string_view message) {
  Logger* logger = g_logger.load(std::memory_order_acquire);
  if (logger != nullptr && logger->Enabled(level)) logger->Log(level, target, message);
}

}  // namespace zantrel_host
