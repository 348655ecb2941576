/*
 * Checks three parts of the logger: how an environment value becomes a level, how a record becomes
 * one line of text, and which levels pass once a maximum is installed.
 */
#include "host/src/process/logger.h"

#include <gtest/gtest.h>

namespace zantrel_host {
namespace {

TEST(LogLevelFromEnvTest, NamesInAnyCaseElseWarn) {
  // The whole value must match a name: a leading space or a trailing stray byte gives kWarn, the
  // same as an unset variable.
  const std::pair<std::optional<std::string>, LogLevel> cases[] = {
      {std::nullopt, LogLevel::kWarn},     {"off", LogLevel::kOff},
      {"Error", LogLevel::kError},         {"WARN", LogLevel::kWarn},
      {"info", LogLevel::kInfo},           {"Debug", LogLevel::kDebug},
      {"tRaCe", LogLevel::kTrace},         {"verbose", LogLevel::kWarn},
      {"", LogLevel::kWarn},               {" debug", LogLevel::kWarn},
      {"debug\xff", LogLevel::kWarn},
  };
  for (const auto& [value, level] : cases) {
    EXPECT_EQ(LogLevelFromEnv(value), level) << value.value_or("<unset>");
  }
}

TEST(FormatLogLineTest, LevelTargetMessage) {
  EXPECT_EQ(FormatLogLine(LogLevel::kWarn, "host", "careful"), "[WARN host] careful");
  EXPECT_EQ(FormatLogLine(LogLevel::kTrace, "wire::ring", "x"), "[TRACE wire::ring] x");
  EXPECT_EQ(FormatLogLine(LogLevel::kError, "gpu", ""), "[ERROR gpu] ");
}

// The logger is process-wide and installed once, so one test covers installation.
TEST(StderrLoggerTest, RecordsUpToTheMaximumLevelAreEnabled) {
  // InstallLogger receives this object's address and the installation lasts for the process, so
  // the logger must outlive the test body.
  static StderrLogger logger;
  EXPECT_FALSE(logger.Enabled(LogLevel::kError));  // nothing before installation
  InstallLogger(&logger, LogLevel::kInfo);
  // If the second call won, the maximum would be kTrace and the kDebug check below would fail.
  InstallLogger(&logger, LogLevel::kTrace);  // a second installation changes nothing
  EXPECT_EQ(MaxLogLevel(), LogLevel::kInfo);
  EXPECT_TRUE(logger.Enabled(LogLevel::kError));
  EXPECT_TRUE(logger.Enabled(LogLevel::kInfo));
  EXPECT_FALSE(logger.Enabled(LogLevel::kDebug));
  EXPECT_FALSE(logger.Enabled(LogLevel::kOff));
}

}  // namespace
}  // namespace zantrel_host
