// The wire's settings: read once when the Wire is built, from the environment and --wire-ring.
// A value that is not UTF-8 counts as unset; an unparsable one gives the default silently.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "host/src/process/environment.h"
#include "host/src/wire/layout.h"

namespace zantrel_host::wire {

// 16384 MiB would make the ring 2^32 words, which the page's and the host's 32-bit running
// totals cannot tell from an empty ring.
inline constexpr uint64_t kMaxRingMiB = 16383;

struct WireSettings {
  WireLayout layout;
  bool ring_clamped = false;  // --wire-ring was above kMaxRingMiB
  uint64_t pipe_workers = 0;
  bool fix_vb = true;
  uint64_t write_batch_bytes = 262144;
  float hitch_ms = 0;  // 0 = hitch reports off
  bool gpu_timing = false;
  uint32_t uncaptured_log_limit = 5;
};

// An optional "+" and then only digits, without overflow; anything else is none.
std::optional<uint64_t> ParseDecimal(std::string_view text);

// `processors`: the logical processor count, for the default number of pipeline workers.
WireSettings ReadWireSettings(const EnvLookup& env, uint64_t ring_mib, uint64_t processors);

}  // namespace zantrel_host::wire
