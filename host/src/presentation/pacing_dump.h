// The pacing dump: with ZANTREL_PACING_DUMP naming a folder, every present-statistics request
// also writes the monitor's raw timeline as "pacing-{n}.csv" there, together with marker rows that
// other code recorded since the previous dump (frame-loop deadlines, frame-generation frames).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock/clock.h"

namespace zantrel_host::presentation {

inline constexpr const char* kPacingDumpEnv = "ZANTREL_PACING_DUMP";

// The dump folder from the variable's value (null: unset): none when unset, empty or not UTF-8.
std::optional<std::string> PacingDumpDirFromEnv(const char* value);

class PacingDump {
 public:
  static constexpr size_t kCapacity = 400'000;
  // Marker kinds.
  static constexpr char kTick = 'g';      // value: the frame loop's pending deadline, 0 for none
  static constexpr char kFgFrame = 'r';   // value: the frame-generation frame count

  // `clock` stamps the markers; null means the process clock.
  PacingDump(std::optional<std::string> dir, zplatform::Clock* clock);
  PacingDump(const PacingDump&) = delete;
  PacingDump& operator=(const PacingDump&) = delete;

  // The process-wide dump; its folder is settled from ZANTREL_PACING_DUMP on first use.
  static PacingDump& Process();

  bool enabled() const { return dir_.has_value(); }

  // Adds a marker row to the next dump; nothing without a folder or once 400,000 wait.
  void Record(char kind, uint64_t value);

  // Appends the markers stamped at or after `start` to `text` as rows (earlier ones are dropped),
  // empties the markers and writes `text` as the next "pacing-{n}.csv". A file that cannot be
  // written is lost without a message. Requires enabled().
  void Write(std::string text, int64_t start);

 private:
  struct Entry {
    uint64_t value;
    char kind;
    int64_t qpc;
  };

  int64_t Now() const;

  const std::optional<std::string> dir_;
  zplatform::Clock* const clock_;
  std::atomic<uint32_t> files_written_{0};
  std::mutex mutex_;
  std::vector<Entry> entries_;  // guarded by mutex_
};

// Adds a marker to the process-wide dump.
void PacingDumpRecord(char kind, uint64_t value);

}  // namespace zantrel_host::presentation
