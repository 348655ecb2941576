// A stand-in for Streamline's marker entry: it hands out frame tokens from a counter and records
// every marker with its token, and every token published.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "host/src/presentation/reflex_sleep_gate.h"
#include "host/src/wire/latency_markers.h"

namespace zantrel_host::wire::testing {

class RecordingMarkers final : public LatencyMarkers {
 public:
  std::optional<uint64_t> NewFrameToken() override {
    if (refuse_tokens) return std::nullopt;
    return ++frame_counter;
  }
  void SetMarker(MarkerKind marker, uint64_t token) override {
    markers.emplace_back(static_cast<uint32_t>(marker), token);
  }
  std::optional<uint64_t> CurrentToken() const override { return current; }
  void SetCurrentToken(uint64_t token) override { current = token; }
  void PublishProcessToken(uint64_t token) override { published.push_back(token); }
  uint64_t ReflexSleep(presentation::ReflexSleepGate& gate) override {
    gate.grants += 1;
    return next_sleep_token++;
  }
  bool ReflexSleepAsync(presentation::ReflexSleepGate&) override { return sleep_done; }

  // The marker numbers in order, without tokens.
  std::vector<uint32_t> Numbers() const {
    std::vector<uint32_t> out;
    for (const auto& [marker, token] : markers) out.push_back(marker);
    return out;
  }

  uint64_t frame_counter = 1000;
  bool refuse_tokens = false;
  std::optional<uint64_t> current;
  std::vector<std::pair<uint32_t, uint64_t>> markers;
  std::vector<uint64_t> published;
  uint64_t next_sleep_token = 1;
  bool sleep_done = true;
};

}  // namespace zantrel_host::wire::testing
