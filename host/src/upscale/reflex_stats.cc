/*
 * Reduces the driver's frame reports to one JSON object. ReflexStats fetches the state, and
 * ReflexStatsJson picks the usable reports, runs each entry of kSeries over them and summarises
 * the values. Filtering happens twice, first per report and then per stage, so "frames" can be
 * larger than the number of values behind a series. The ordered JSON type keeps insertion order,
 * so the order of the assignments and of kSeries is the order readers see.
 */
#include "host/src/upscale/reflex_stats.h"

#include <array>
#include <cmath>
#include <optional>
#include <string_view>
#include <vector>

#include "host/src/upscale/reflex.h"
#include "host/src/upscale/streamline.h"
#include "host/src/upscale/upscaler_stats.h"

namespace zantrel_host {
namespace {

using Report = ZvSlReflexFrameReport;

// Milliseconds from `start` to `end` (microseconds); none when `end` is earlier. The difference
// is taken on the integers, so large timestamps lose nothing before the division.
std::optional<double> SpanMs(uint64_t start, uint64_t end) {
  // The times are unsigned, so without this check an earlier end would wrap to a huge span. From
  // 10,000 to 12,500 gives 2.5; from 50,000 to 40,000 gives none.
  if (end < start) return std::nullopt;
  return static_cast<double>(end - start) / 1000.0;
}

struct Series {
  std::string_view key;
  std::optional<double> (*value)(const Report& r);
};

// The array size is written out, so a new stage needs it raised as well. The last two entries
// convert a duration the driver reports directly, while the others subtract two timestamps.
constexpr std::array<Series, 11> kSeries = {{
    {"simStartToGpuEndMs",
     [](const Report& r) { return SpanMs(r.sim_start_time, r.gpu_render_end_time); }},
    {"simStartToPresentEndMs",
     [](const Report& r) { return SpanMs(r.sim_start_time, r.present_end_time); }},
    {"presentEndToGpuEndMs",
     [](const Report& r) { return SpanMs(r.present_end_time, r.gpu_render_end_time); }},
    {"simMs", [](const Report& r) { return SpanMs(r.sim_start_time, r.sim_end_time); }},
    {"renderSubmitMs",
     [](const Report& r) {
       return SpanMs(r.render_submit_start_time, r.render_submit_end_time);
     }},
    {"presentMs", [](const Report& r) { return SpanMs(r.present_start_time, r.present_end_time); }},
    {"simEndToSubmitEndMs",
     [](const Report& r) { return SpanMs(r.sim_end_time, r.render_submit_end_time); }},
    {"presentEndToGpuStartMs",
     [](const Report& r) { return SpanMs(r.present_end_time, r.gpu_render_start_time); }},
    {"osQueueMs",
     [](const Report& r) {
       return SpanMs(r.os_render_queue_start_time, r.os_render_queue_end_time);
     }},
    {"gpuFrameMs",
     [](const Report& r) -> std::optional<double> { return r.gpu_frame_time_us / 1000.0; }},
    {"gpuActiveMs",
     [](const Report& r) -> std::optional<double> {
       return r.gpu_active_render_time_us / 1000.0;
     }},
}};

// A stage of a million milliseconds or more is a driver artefact, not a latency.
constexpr double kMaxStageMs = 1'000'000.0;

nlohmann::ordered_json QuantileOrNull(const std::vector<double>& values, double q) {
  // JSON has no spelling for NaN or infinity, so a quantile that is not finite becomes an explicit
  // null.
  const double v = QuantileF64(values, q);
  return std::isfinite(v) ? nlohmann::ordered_json(v) : nlohmann::ordered_json(nullptr);
}

}  // namespace

nlohmann::ordered_json ReflexStatsJson(const ZvSlReflexState& state, uint32_t mode,
                                       bool script_markers) {
  // These point into `state`, which outlives them because they are used only within this call.
  std::vector<const Report*> valid;
  for (const Report& report : state.frame_report) {
    // The comparison is strict: a report whose simulation start and GPU end are both 10,000 is
    // left out.
    if (report.sim_start_time != 0 && report.sim_start_time < report.gpu_render_end_time) {
      valid.push_back(&report);
    }
  }
  nlohmann::ordered_json stats = nlohmann::ordered_json::object();
  stats["available"] = true;
  stats["mode"] = mode;
  stats["markers"] = script_markers ? "js thread (old)" : "real submits";
  stats["lowLatencyAvailable"] = state.low_latency_available;
  stats["latencyReportAvailable"] = state.latency_report_available;
  stats["frames"] = valid.size();
  std::vector<double> values;
  for (const Series& series : kSeries) {
    values.clear();
    for (const Report* report : valid) {
      const std::optional<double> v = series.value(*report);
      // The upper bound is exclusive: a span of 1,000,000,000 microseconds is exactly 1,000,000 ms
      // and is dropped here, though its report still counts in "frames" and can feed other series.
      if (v && *v >= 0 && *v < kMaxStageMs) values.push_back(*v);
    }
    nlohmann::ordered_json summary = nlohmann::ordered_json::object();
    // Values are passed in report order, unsorted. Simulation times of 3, 1, 4 and 2 ms summarise
    // as median 3 and p95 4.
    summary["median"] = QuantileOrNull(values, 0.5);
    summary["p95"] = QuantileOrNull(values, 0.95);
    stats[std::string(series.key)] = std::move(summary);
  }
  return stats;
}

nlohmann::ordered_json ReflexStats(const Streamline* sl) {
  if (sl != nullptr) {
    if (const std::unique_ptr<ZvSlReflexState> state = ReflexGetState(*sl)) {
      return ReflexStatsJson(*state, sl->reflex_mode(), SlScriptMarkers());
    }
  }
  nlohmann::ordered_json unavailable = nlohmann::ordered_json::object();
  unavailable["available"] = false;
  return unavailable;
}

}  // namespace zantrel_host
