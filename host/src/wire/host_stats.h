// The host statistics the page asks for ("hstats", the result file): how each series is
// summarised and the object built from the wire's series and counters. Everything here is pure:
// `Wire::host_stats` gathers the inputs.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include <nlohmann/json.hpp>

namespace zantrel_host::wire {

using Json = nlohmann::ordered_json;

// {"median", "p95", "mean", "n"} with three decimals, or null for an empty series. Samples the
// page wrote may be NaN: they sort after every number instead of breaking the sort.
Json WireSeriesSummary(std::span<const float> samples);
Json WireSeriesSummary(std::span<const double> samples);

// (t[i+1] - t[i]) x 1000 of present times in seconds; empty with fewer than two.
std::vector<float> present_intervals(std::span<const double> present_times_s);

// One member per non-zero counter, keyed by `first_key` + its index in decimal, valued
// round(count / divisor x 100) / 100.
Json histogram_to_json(std::span<const uint32_t> counters, uint32_t first_key, double divisor);

// The tick profile's series (the frame clock's) and counters.
struct TickProfileInputs {
  std::span<const float> tick_interval_ms;
  std::span<const double> fe_tick_offset_ms;
  std::span<const float> fe_page_ms;
  std::span<const double> fe_flush_offset_ms;
  std::span<const float> fe_queue_ms;
  std::span<const float> fe_decode_ms;
  std::span<const float> tick_ready_post_ms;
  std::span<const float> tick_post_call_ms;
  std::span<const float> gpu_done_ms;  // a copy taken under its mutex
  std::span<const float> fe_gap_ms;
  std::array<uint64_t, 3> ticks_by_kind{};
};

struct FramegenFlags {
  bool live = false;
  bool proxy = false;
  bool limit = true;
};

struct HostStatsInputs {
  TickProfileInputs prof;
  std::span<const float> decode_ms;        // one sample per flush
  std::span<const float> frame_decode_ms;  // decode ms between two presents
  std::span<const double> present_times_s;
  uint64_t flushes = 0;
  uint64_t records = 0;
  uint64_t words = 0;
  uint64_t frames_presented = 0;
  uint64_t errors_total = 0;
  uint64_t upscaler_evaluates = 0;
  uint64_t upscalers_live = 0;
  uint64_t framegen_prepares = 0;
  std::optional<FramegenFlags> framegen;  // none without frame generation
  // Accumulated milliseconds.
  double finish_ms = 0;
  double submit_ms = 0;
  double present_ms = 0;
  double write_buffer_ms = 0;
  double submit_writes_ms = 0;
  double queue_submit_ms = 0;
  double write_texture_ms = 0;
  // Accumulated counts.
  std::span<const uint32_t> creates_by_kind;
  double create_ms = 0;
  uint64_t destroys = 0;
  uint64_t drops = 0;
  double drop_ms = 0;
  uint64_t submits = 0;
  uint64_t tex_writes = 0;
  uint64_t tex_bytes = 0;
  uint64_t write_bytes = 0;
  // "pipes".
  uint64_t pipe_workers = 0;
  uint64_t pipe_jobs = 0;
  uint64_t pipe_busy_us = 0;
  uint64_t pipe_errors = 0;
  double decoder_wait_ms = 0;
  uint64_t decoder_waits = 0;
  uint64_t snaps = 0;
  double snap_ms = 0;
  uint64_t map_pulls = 0;
  double map_pull_ms = 0;
  uint64_t as_builds = 0;
  double as_build_ms = 0;
};

// The host statistics object, keys in the report's order.
Json HostStatsJson(const HostStatsInputs& in);

}  // namespace zantrel_host::wire
