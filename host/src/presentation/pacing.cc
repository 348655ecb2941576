/*
 * Chooses when the next tick may go out so that the frame's GPU work ends shortly before a chosen
 * vblank. Decide takes recent frame costs and the miss count from PresentStats, adapts the margin,
 * derives the lead from both and stores one pending decision, which it repeats until TakeDecision
 * consumes it. TakeDecision remembers the target it hands out, so that the next Decide can aim at
 * a later vblank. Margin, lead and hold carry over from frame to frame.
 */
#include "host/src/presentation/pacing.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "host/src/presentation/present_stats.h"
#include "host/src/presentation/report_numbers.h"
#include "host/src/presentation/series_summary.h"
#include "host/src/presentation/vblank_clock.h"

namespace zantrel_host::presentation {

namespace {
constexpr double kDefaultMarginMs = 2.0;

double MsForReport(int64_t ticks) {
  return static_cast<double>(static_cast<float>(MsFromTicks(ticks)));
}
}  // namespace

double ParsePaceMarginMs(const char* text) {
  if (text == nullptr) return kDefaultMarginMs;
  const char* begin = text;
  const char* end = text + std::strlen(text);
  // from_chars takes no plus sign; a single one is part of a decimal number.
  if (begin != end && *begin == '+' && begin + 1 != end && begin[1] != '+' && begin[1] != '-') {
    ++begin;
  }
  double value = 0.0;
  const auto [rest, error] = std::from_chars(begin, end, value);
  // The whole text must be consumed, so "2.5ms" gives the default, as does a number too large for
  // a double.
  if (error != std::errc() || rest != end || begin == end) return kDefaultMarginMs;
  // These parse without an error, so they need their own test; they mean no margin, not the
  // default.
  if (std::isnan(value) || value < 0.0) return 0.0;
  return value;
}

Pacer::Pacer(bool enabled, int64_t base_margin)
    : base_margin_(base_margin), margin_(base_margin), enabled_(enabled) {}

Pacer Pacer::FromEnvironment(bool enabled) {
  return Pacer(enabled, TicksFromMs(ParsePaceMarginMs(std::getenv(kPaceMarginEnv))));
}

PaceAdvice Pacer::PresentNow(int64_t now) {
  // Target 0 marks a frame that is not aimed. It is stored like any other decision, so repeated
  // calls agree and TakeDecision can count it as undelayed.
  pending_ = Decision{now, 0, now};
  return {false, now};
}

void Pacer::AdaptMargin(int64_t now, uint64_t misses, int64_t period) {
  if (misses > last_seen_misses_) {
    // Several misses seen at once count as one: they are usually one stall.
    last_seen_misses_ = misses;
    // Capped at half a period, but a miss never takes the margin below its base.
    margin_ = std::max(std::min(margin_ + kMarginStep, period / 2), base_margin_);
    last_margin_change_ = now;
    miss_times_.push_back(now);
    while (!miss_times_.empty() && miss_times_.front() < now - kBurstWindow) miss_times_.pop_front();
    if (miss_times_.size() >= kBurstMisses) {
      // Starting the list afresh means that another hold takes four new misses. The zeroed lead
      // makes the first decision after the hold compute it anew.
      miss_times_.clear();
      hold_until_ = now + kHold;
      ++backoffs_;
      lead_ = 0;
    }
    return;
  }
  if (margin_ > base_margin_ && now - last_margin_change_ > kQuietSpell) {
    margin_ = std::max(margin_ - kMarginRelief, base_margin_);
    // Each narrowing restarts the quiet spell, so a 5 ms margin needs more than 10 s to reach 4.75
    // ms and as long again for 4.5 ms.
    last_margin_change_ = now;
  }
}

PaceAdvice Pacer::Decide(int64_t now, const VblankCells* vblank, PresentStats& stats) {
  // Only the wait flag follows `now`; the instant itself stays as first decided.
  if (pending_) return {pending_->wait_until > now, pending_->wait_until};
  if (vblank == nullptr) return {};
  const int64_t period_at_start = vblank->Load().period;
  // Nothing becomes pending here, so the tick counts neither as paced nor as undelayed.
  if (period_at_start <= 0) return {};

  std::array<int64_t, kCostWindow> costs;
  size_t count = 0;
  uint64_t misses = 0;
  {
    // The costs are copied out inside this block, so the lock is not held during the sort and the
    // placement.
    const PresentStats::Locked locked = stats.Lock();
    const auto& ring = locked.recent_frames();
    const size_t records = std::min(ring.size(), kCostWindow);
    for (size_t i = 0; i < records; ++i) {
      const FrameRecord& frame = ring.Newest(i);
      // Frames without a tick have no cost, so `count` can stay below the number of records.
      if (frame.tick > 0) costs[count++] = frame.gpu_done - frame.tick;
    }
    misses = locked.miss_count();
  }

  // The grid is read again below, as late as possible, for the placement of the frame.
  AdaptMargin(now, misses, period_at_start);

  if (count < kMinCostSamples || now < hold_until_) return PresentNow(now);
  std::sort(costs.begin(), costs.begin() + static_cast<std::ptrdiff_t>(count));
  // Nearest rank: 32 samples give index 28 (27.9 rounded), 8 samples give index 6, the second
  // dearest.
  const int64_t p90 = costs[static_cast<size_t>(std::llround(static_cast<double>(count - 1) * 0.9))];

  const int64_t needed = margin_ + p90;
  // With a 2 ms margin and a p90 of 8 ms, the lead goes from 0 to 10.5 ms, then to 10.48 ms on the
  // next decision.
  lead_ = needed > lead_ ? needed + kLeadSpare : std::max(needed, lead_ - kLeadCreep);

  const VblankGrid grid = vblank->Load();
  const int64_t period = grid.period;
  if (period <= 0) return PresentNow(now);
  const int64_t cost_vblank = FirstVblankAtOrAfter(grid.last_vblank, period, now + p90);
  const int64_t lead_vblank = FirstVblankAtOrAfter(grid.last_vblank, period, now + lead_);
  // A lead of a whole refresh, or one that would cost an extra refresh over the raw cost, makes
  // waiting pointless.
  if (lead_ >= period || lead_vblank > cost_vblank + period / 2) return PresentNow(now);

  // Two paced frames never aim at the same vblank.
  const int64_t target = previous_target_ != 0 && lead_vblank < previous_target_ + period / 2
                             ? previous_target_ + period
                             : lead_vblank;
  const int64_t start = target - lead_;
  const int64_t wait_until = std::max(now, start);
  pending_ = Decision{wait_until, target, now};
  // A start equal to `now` means no wait, yet the frame is still aimed and counts as paced.
  return {now < start, wait_until};
}

int64_t Pacer::TakeDecision(int64_t now) {
  if (!pending_) return 0;
  const Decision decision = *pending_;
  pending_.reset();
  if (decision.target == 0) {
    ++undelayed_;
    return 0;
  }
  // The target is remembered only once its tick is granted, so a decision dropped by Reset does
  // not push later frames back.
  previous_target_ = decision.target;
  // Both lists grow together: the planned delay, and how long after it the tick came. When they
  // are full, the target is still returned.
  if (delays_ms_.size() < kSampleCapacity) {
    delays_ms_.push_back(static_cast<float>(MsFromTicks(decision.wait_until - decision.decided_at)));
    grant_late_ms_.push_back(
        static_cast<float>(MsFromTicks(std::max<int64_t>(0, now - decision.wait_until))));
  }
  return decision.target;
}

void Pacer::Reset() {
  pending_.reset();
  previous_target_ = 0;
  lead_ = 0;
}

nlohmann::ordered_json Pacer::Report(bool reset) {
  nlohmann::ordered_json out;
  out["on"] = enabled_;
  // This is the number of stored samples, so it stops at kSampleCapacity and restarts with a
  // reset.
  out["paced"] = delays_ms_.size();
  out["undelayed"] = undelayed_;
  out["marginMs"] = RoundedJson(MsForReport(margin_), 2);
  out["leadMs"] = RoundedJson(MsForReport(lead_), 2);
  out["backoffs"] = backoffs_;
  // The count as Decide last saw it; misses recorded since then are not in it.
  out["misses"] = last_seen_misses_;
  out["delayMs"] = PaceSeriesSummary(delays_ms_);
  out["grantLateMs"] = PaceSeriesSummary(grant_late_ms_);
  if (reset) {
    delays_ms_.clear();
    grant_late_ms_.clear();
    backoffs_ = 0;
    undelayed_ = 0;
  }
  return out;
}

}  // namespace zantrel_host::presentation
