// The summary of the driver's latency reports that scripts (host.reflex.stats) and pages
// (their reflexStats call) read: how many of the last 64 frames carry a usable report, and the
// median and 95th percentile of each stage's milliseconds.
#pragma once

#include <cstdint>

#include <nlohmann/json.hpp>

#include "platform/vendor/abi/zv_streamline.h"

namespace zantrel_host {

class Streamline;

// {"available": true, "mode", "markers", "lowLatencyAvailable", "latencyReportAvailable",
// "frames", then eleven series {"median", "p95"}} from `state`. A report counts when its
// simulation started (not 0) before its GPU work ended; a stage whose end lies before its start
// gives that report no value for the stage, and values outside [0, 1,000,000) ms are dropped.
// An empty series summarises as nulls.
nlohmann::ordered_json ReflexStatsJson(const ZvSlReflexState& state, uint32_t mode,
                                       bool script_markers);

// The statistics of `sl`'s driver state, read with one state call; {"available": false} without
// Streamline, without the state function, or when the call fails.
nlohmann::ordered_json ReflexStats(const Streamline* sl);

}  // namespace zantrel_host
