// The Reflex-gate report: how long the Reflex sleeps before frame ticks took, and how many ticks
// and latency pings went out. The page asks for it with the pacer's report.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include <nlohmann/json.hpp>

namespace zantrel_host::presentation {

// Sleep durations that the "reflex-sleep" thread appends while the main thread reports them.
struct SleepSeries {
  std::mutex mutex;
  std::vector<float> ms;  // guarded by mutex
};

// The wire's record of the Reflex sleeps before frame ticks, as far as the report reads it.
struct ReflexGate {
  static constexpr size_t kInlineCapacity = 65'536;

  std::shared_ptr<SleepSeries> thread_sleeps;  // absent until the "reflex-sleep" thread starts
  std::vector<float> inline_sleeps_ms;         // sleeps taken on the main thread before a tick
  uint64_t grants = 0;                          // ticks that passed the gate
  uint64_t pings = 0;                           // latency pings sent with tick reports
};

// {"sleepMs", "inlineSleepMs", "grants", "pings"}. With reset both sleep series restart empty;
// without, they keep every sample (sorted now) plus any the thread added meanwhile.
nlohmann::ordered_json LatencyReport(ReflexGate& gate, bool reset);

}  // namespace zantrel_host::presentation
