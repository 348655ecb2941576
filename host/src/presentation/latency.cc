#include "host/src/presentation/latency.h"

#include <utility>

#include "host/src/presentation/series_summary.h"

namespace zantrel_host::presentation {

nlohmann::ordered_json LatencyReport(ReflexGate& gate, bool reset) {
  // The sleep thread waits on this lock only while the samples move out and back, never while
  // they are sorted and summarised.
  std::vector<float> thread_samples;
  if (gate.thread_sleeps) {
    std::lock_guard lock(gate.thread_sleeps->mutex);
    thread_samples.swap(gate.thread_sleeps->ms);
  }
  std::vector<float> inline_samples;
  inline_samples.swap(gate.inline_sleeps_ms);

  nlohmann::ordered_json out;
  out["sleepMs"] = LatencySeriesSummary(thread_samples);
  out["inlineSleepMs"] = LatencySeriesSummary(inline_samples);
  out["grants"] = gate.grants;
  out["pings"] = gate.pings;

  if (!reset) {
    if (gate.thread_sleeps) {
      std::lock_guard lock(gate.thread_sleeps->mutex);
      std::vector<float>& series = gate.thread_sleeps->ms;
      thread_samples.insert(thread_samples.end(), series.begin(), series.end());
      series = std::move(thread_samples);
    }
    gate.inline_sleeps_ms = std::move(inline_samples);
  }
  return out;
}

}  // namespace zantrel_host::presentation
