/*
 * Turns the wire's raw series and counters into the JSON object of the host statistics.
 * HostStatsJson builds the whole report: series go through Summary, which sorts a copy and picks
 * quantiles, and totals are divided by the frames presented. The tick profile first takes the
 * clock difference between page and host out of two of its series. Nothing here keeps state, and
 * the spans are only read, so the caller must keep their data alive and unchanged during the call.
 */
#include "host/src/wire/host_stats.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "host/src/presentation/report_numbers.h"

namespace zantrel_host::wire {

namespace {

using presentation::RoundedJson;
using presentation::RoundTo;

// A total order over floats: numbers ascending, NaN after all of them.
template <typename T>
bool NanLast(T a, T b) {
  // This test has to come first. For two NaNs the next line alone would put each before the other,
  // which std::sort does not allow; this way they count as equal.
  if (std::isnan(a)) return false;
  if (std::isnan(b)) return true;
  return a < b;
}

// round((n - 1) x q), halves away from zero.
size_t QuantileIndex(size_t n, double q) {
  // `n` must be at least 1, since n - 1 wraps at 0. With n = 4 the median index is round(1.5) = 2,
  // the upper of the middle two, and the p95 index is round(2.85) = 3.
  return static_cast<size_t>(std::round(q * static_cast<double>(n - 1)));
}

// Quantiles are actual samples, not interpolated. For 10, 1, 3, 2 the sorted series gives median
// 3, p95 10, mean 4 and n 4. NaN samples count in `n` and make the sum NaN.
template <typename T>
Json Summary(std::span<const T> samples) {
  if (samples.empty()) return nullptr;
  std::vector<T> sorted(samples.begin(), samples.end());
  std::sort(sorted.begin(), sorted.end(), NanLast<T>);
  double sum = 0;
  for (const T sample : sorted) sum += static_cast<double>(sample);
  const size_t n = sorted.size();
  Json out;
  out["median"] = RoundedJson(static_cast<double>(sorted[QuantileIndex(n, 0.5)]), 3);
  out["p95"] = RoundedJson(static_cast<double>(sorted[QuantileIndex(n, 0.95)]), 3);
  out["mean"] = RoundedJson(sum / static_cast<double>(n), 3);
  out["n"] = n;
  return out;
}

// A number, or null when it is not finite.
Json Number(double value) { return std::isfinite(value) ? Json(value) : Json(nullptr); }

// The smallest number of a series; +infinity when it holds none.
double Minimum(std::span<const double> samples) {
  // NaN fails the comparison below and is passed over, so a series of nothing but NaN also leaves
  // infinity.
  double m = std::numeric_limits<double>::infinity();
  for (const double sample : samples) {
    if (sample < m) m = sample;
  }
  return m;
}

// Adds in double and narrows afterwards, so a large offset cancels before float precision is lost.
std::vector<float> Shifted(std::span<const double> samples, double by) {
  std::vector<float> out;
  out.reserve(samples.size());
  for (const double sample : samples) out.push_back(static_cast<float>(sample + by));
  return out;
}

Json TickProfile(const TickProfileInputs& p) {
  const double m1 = Minimum(p.fe_tick_offset_ms);
  const double m2 = Minimum(p.fe_flush_offset_ms);
  // Taking the fastest wake as equally long both ways, half the difference of the minima is the
  // clock offset. With m1 = 105 and m2 = -95, c is 100, and both corrected series start at 5.
  const double c = (m1 - m2) / 2;
  const std::vector<float> tick_wake = Shifted(p.fe_tick_offset_ms, -c);
  const std::vector<float> flush_wake = Shifted(p.fe_flush_offset_ms, c);
  Json out;
  out["interval"] = WireSeriesSummary(p.tick_interval_ms);
  out["tickWake"] = WireSeriesSummary(std::span<const float>(tick_wake));
  out["page"] = WireSeriesSummary(p.fe_page_ms);
  out["flushWake"] = WireSeriesSummary(std::span<const float>(flush_wake));
  out["hostQueue"] = WireSeriesSummary(p.fe_queue_ms);
  out["decodeLast"] = WireSeriesSummary(p.fe_decode_ms);
  out["tickWait"] = WireSeriesSummary(p.tick_ready_post_ms);
  out["tickPost"] = WireSeriesSummary(p.tick_post_call_ms);
  out["gpuDone"] = WireSeriesSummary(p.gpu_done_ms);
  out["pageGap"] = WireSeriesSummary(p.fe_gap_ms);
  out["ticks"] = Json::array({p.ticks_by_kind[0], p.ticks_by_kind[1], p.ticks_by_kind[2]});
  // The minimum both corrected series share, 5 in the example above: the part that the equal split
  // rests on.
  out["wakeSplitSlack"] = RoundedJson((m1 + m2) / 2, 3);
  return out;
}

}  // namespace

Json WireSeriesSummary(std::span<const float> samples) { return Summary(samples); }
Json WireSeriesSummary(std::span<const double> samples) { return Summary(samples); }

std::vector<float> present_intervals(std::span<const double> present_times_s) {
  std::vector<float> out;
  // Also keeps the size - 1 below from wrapping on an empty series.
  if (present_times_s.size() < 2) return out;
  out.reserve(present_times_s.size() - 1);
  for (size_t i = 0; i + 1 < present_times_s.size(); ++i) {
    // Subtracts in double before narrowing, as float could not hold a large time in seconds to the
    // millisecond.
    out.push_back(static_cast<float>((present_times_s[i + 1] - present_times_s[i]) * 1000));
  }
  return out;
}

Json histogram_to_json(std::span<const uint32_t> counters, uint32_t first_key, double divisor) {
  // Starts as an object so that counters that are all zero give {} and not null.
  Json out = Json::object();
  for (size_t i = 0; i < counters.size(); ++i) {
    if (counters[i] == 0) continue;
    // With counters {0, 3, 0, 5}, first key 10 and divisor 2 the result is {"11": 1.5, "13": 2.5}.
    // The divisor must not be 0.
    out[std::to_string(first_key + i)] =
        RoundedJson(static_cast<double>(counters[i]) / divisor, 2);
  }
  return out;
}

Json HostStatsJson(const HostStatsInputs& in) {
  // At least 1, so before the first present the per-frame values are the plain totals instead of a
  // division by zero.
  const double f = static_cast<double>(std::max<uint64_t>(in.frames_presented, 1));
  const std::vector<float> intervals = present_intervals(in.present_times_s);
  Json out;
  // Without tick intervals the whole profile is null, even if its other series hold samples.
  out["prof"] = in.prof.tick_interval_ms.empty() ? Json(nullptr) : TickProfile(in.prof);
  out["flush"] = WireSeriesSummary(in.decode_ms);
  out["frame"] = WireSeriesSummary(in.frame_decode_ms);
  out["presentInterval"] = WireSeriesSummary(std::span<const float>(intervals));
  out["flushes"] = in.flushes;
  out["records"] = in.records;
  out["frames"] = in.frames_presented;
  out["errors"] = in.errors_total;
  out["upscalerEvaluates"] = in.upscaler_evaluates;
  out["upscalersLive"] = in.upscalers_live;
  out["framegenPrepares"] = in.framegen_prepares;
  if (in.framegen) {
    out["framegen"] = {{"live", in.framegen->live},
                       {"proxy", in.framegen->proxy},
                       {"limit", in.framegen->limit}};
  } else {
    // The key stays in the report as null, so a reader can tell that there is no frame generation
    // from its being off.
    out["framegen"] = nullptr;
  }
  out["wordsPerFlush"] =
      Number(static_cast<double>(in.words) / static_cast<double>(std::max<uint64_t>(in.flushes, 1)));
  out["perFrameMs"] = {{"finish", Number(in.finish_ms / f)},
                       {"submit", Number(in.submit_ms / f)},
                       {"present", Number(in.present_ms / f)},
                       {"writeBuffer", Number(in.write_buffer_ms / f)},
                       {"submitWrites", Number(in.submit_writes_ms / f)},
                       {"queueSubmit", Number(in.queue_submit_ms / f)},
                       {"writeTexture", Number(in.write_texture_ms / f)}};
  out["perFrame"] = {{"creates", histogram_to_json(in.creates_by_kind, 0, f)},
                     {"createMs", Number(in.create_ms / f)},
                     {"destroys", Number(static_cast<double>(in.destroys) / f)},
                     {"drops", Number(static_cast<double>(in.drops) / f)},
                     {"dropMs", Number(in.drop_ms / f)},
                     {"submits", Number(static_cast<double>(in.submits) / f)},
                     {"texWrites", Number(static_cast<double>(in.tex_writes) / f)},
                     {"texMB", Number(static_cast<double>(in.tex_bytes) / f / 1'000'000)}};
  // Megabytes are decimal: 8,000,000 bytes over 4 frames give 2.
  out["writeMBPerFrame"] = Number(static_cast<double>(in.write_bytes) / f / 1'000'000);
  // These are totals, not divided by frames; only the busy time changes unit, 2500 us becoming 2.5
  // ms.
  out["pipes"] = {{"workers", in.pipe_workers},
                  {"jobs", in.pipe_jobs},
                  {"busyMs", Number(static_cast<double>(in.pipe_busy_us) / 1000)},
                  {"errors", in.pipe_errors},
                  {"decoderWaitMs", Number(in.decoder_wait_ms)},
                  {"decoderWaits", in.decoder_waits},
                  {"snaps", in.snaps},
                  {"snapMs", Number(in.snap_ms)},
                  {"mapPulls", in.map_pulls},
                  {"mapPullMs", Number(in.map_pull_ms)},
                  {"asBuilds", in.as_builds},
                  {"asBuildMs", Number(in.as_build_ms)}};
  return out;
}

}  // namespace zantrel_host::wire
