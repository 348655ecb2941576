// The present pacer: with FIFO presents a frame reaches the screen on the first vblank after its
// GPU work is done, so the pacer aims each frame at a vblank and holds the page's next tick back
// until that vblank minus the expected tick-to-GPU-done time plus a margin. Misses widen the
// margin, a burst of them suspends pacing for a while, quiet periods narrow it again.
// Main thread only; it has no thread of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/clock/clock.h"

namespace zantrel_host::presentation {

class PresentStats;
struct VblankCells;

inline constexpr const char* kPaceMarginEnv = "ZANTREL_PACE_MARGIN_MS";

// The base margin in ms from the variable's text (null: unset): 2 when unset or not a decimal
// floating-point number, 0 when negative or not a number.
double ParsePaceMarginMs(const char* text);

struct PaceAdvice {
  bool wait = false;       // the next tick should not be granted before wait_until
  int64_t wait_until = 0;  // clock ticks; 0 when no decision was made
};

class Pacer {
 public:
  static constexpr size_t kSampleCapacity = 65'536;
  static constexpr int64_t kMs = zplatform::kClockFrequency / 1000;

  // Widening per newly seen miss; a burst of kBurstMisses margin increases within kBurstWindow
  // suspends pacing for kHold.
  static constexpr int64_t kMarginStep = kMs;
  static constexpr size_t kBurstMisses = 4;
  static constexpr int64_t kBurstWindow = 2'000 * kMs;
  static constexpr int64_t kHold = 15'000 * kMs;
  // Narrowing after a quiet spell.
  static constexpr int64_t kQuietSpell = 10'000 * kMs;
  static constexpr int64_t kMarginRelief = kMs / 4;
  // The lead jumps up with room to spare and creeps down slowly, so one cheap frame does not
  // make the next expensive one miss.
  static constexpr int64_t kLeadSpare = kMs / 2;
  static constexpr int64_t kLeadCreep = kMs / 50;
  // Cost samples: the newest kCostWindow frames, a p90 from at least kMinCostSamples of them.
  static constexpr size_t kCostWindow = 32;
  static constexpr size_t kMinCostSamples = 8;

  Pacer(bool enabled, int64_t base_margin);
  // A pacer whose base margin comes from ZANTREL_PACE_MARGIN_MS.
  static Pacer FromEnvironment(bool enabled);

  // When the next tick may be granted. Repeated calls give the pending decision until it is
  // taken. `vblank` is the vblank clock's cells (null without a clock).
  PaceAdvice Decide(int64_t now, const VblankCells* vblank, PresentStats& stats);
  // At the granted tick: the target vblank of the pending decision (0 for none or present-now),
  // which travels with the frame to PresentStats::RecordFrame.
  int64_t TakeDecision(int64_t now);
  // For iterations where pacing does not apply: forgets the pending decision, the previous target
  // and the lead; margins, miss bookkeeping, hold and counters stay.
  void Reset();

  // {"on", "paced", "undelayed", "marginMs", "leadMs", "backoffs", "misses", "delayMs",
  //  "grantLateMs"}. With reset the delay samples and the backoff and undelayed counts restart.
  nlohmann::ordered_json Report(bool reset);

  bool enabled() const { return enabled_; }
  void set_enabled(bool enabled) { enabled_ = enabled; }
  int64_t base_margin() const { return base_margin_; }
  int64_t margin() const { return margin_; }
  int64_t lead() const { return lead_; }
  int64_t hold_until() const { return hold_until_; }
  uint64_t backoffs() const { return backoffs_; }
  uint64_t undelayed() const { return undelayed_; }
  uint64_t last_seen_misses() const { return last_seen_misses_; }
  size_t delay_samples() const { return delays_ms_.size(); }
  bool has_pending_decision() const { return pending_.has_value(); }

 private:
  struct Decision {
    int64_t wait_until;
    int64_t target;  // 0: present now, not aimed at a vblank
    int64_t decided_at;
  };

  PaceAdvice PresentNow(int64_t now);
  void AdaptMargin(int64_t now, uint64_t misses, int64_t period);

  std::optional<Decision> pending_;
  std::deque<int64_t> miss_times_;  // when the margin grew, oldest first
  std::vector<float> delays_ms_;
  std::vector<float> grant_late_ms_;
  int64_t base_margin_;
  int64_t margin_;  // never below base_margin_
  uint64_t last_seen_misses_ = 0;
  int64_t last_margin_change_ = 0;
  int64_t previous_target_ = 0;  // 0 = none
  int64_t lead_ = 0;             // smoothed time from tick to target vblank
  int64_t hold_until_ = 0;
  uint64_t backoffs_ = 0;
  uint64_t undelayed_ = 0;
  bool enabled_;
};

}  // namespace zantrel_host::presentation
