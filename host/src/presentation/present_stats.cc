#include "host/src/presentation/present_stats.h"

#include <algorithm>
#include <cmath>

#include "host/src/presentation/report_numbers.h"
#include "host/src/presentation/series_summary.h"

namespace zantrel_host::presentation {

namespace {

// A FIFO frame is shown on a vblank after the previous frame's: a prediction that falls on (or
// near) the previous frame's vblank moves to the next one, and a gap of more than one and a half
// periods means the previous frame stayed on screen for the vblanks in between. Gives the vblank
// to remember as the previous one.
int64_t FollowPreviousVblank(int64_t v, int64_t period, int64_t previous, uint64_t& repeats) {
  if (previous == 0) return v;
  const int64_t half = period / 2;
  if (v < previous + half) v = previous + period;
  if (v > previous + period + half) {
    repeats += static_cast<uint64_t>(
        std::llround(static_cast<double>(v - previous) / static_cast<double>(period)) - 1);
  }
  return v;
}

void AppendBounded(std::vector<float>& series, int64_t ticks) {
  if (series.size() < PresentStats::kSeriesCapacity) {
    series.push_back(static_cast<float>(MsFromTicks(ticks)));
  }
}

}  // namespace

void PresentStats::RecordFrame(const VblankCells* vblank, int64_t tick, int64_t present_call,
                               int64_t gpu_done, int64_t target) {
  std::lock_guard lock(mutex_);
  recent_.Push({tick, present_call, gpu_done});
  ++frames_recorded_;

  const VblankGrid grid = vblank ? vblank->Load() : VblankGrid{};
  const int64_t period = grid.period;
  const bool have_grid = period > 0;
  const int64_t first_vblank = have_grid ? FirstVblankAtOrAfter(grid.last_vblank, period, gpu_done) : 0;

  if (fifo_ && have_grid) {
    run_previous_vblank_ =
        FollowPreviousVblank(first_vblank, period, run_previous_vblank_, run_repeated_vblanks_);
  }

  // A full series only stops taking samples: the vblank tracking and the miss count below must go
  // on, or a session that never resets would leave the pacer blind to misses after 400,000 frames.
  if (tick > 0) {
    AppendBounded(tick_to_present_, present_call - tick);
    AppendBounded(tick_to_gpu_done_, gpu_done - tick);
  }
  if (!have_grid) return;

  if (fifo_) {
    const int64_t shown = FollowPreviousVblank(first_vblank, period, previous_vblank_, repeated_vblanks_);
    previous_vblank_ = shown;
    if (tick > 0) AppendBounded(tick_to_vblank_, shown - tick);
    if (target != 0) {
      ++paced_;
      // The one definition of a miss: on screen more than half a period after the aimed vblank.
      if (shown > target + period / 2) {
        ++paced_late_;
        ++misses_;
      }
    }
    return;
  }
  // Mailbox or immediate: a newer frame replaces an older one that has not been scanned out, so
  // the older frame's vblank counts only once this frame's GPU work ends after it.
  if (pending_ && pending_->tick > 0 && gpu_done > pending_->vblank) {
    AppendBounded(tick_to_vblank_, pending_->vblank - pending_->tick);
  }
  pending_ = PendingFrame{tick, first_vblank};
}

void PresentStats::Locked::Reset() {
  std::vector<float>().swap(s_.tick_to_present_);
  std::vector<float>().swap(s_.tick_to_gpu_done_);
  std::vector<float>().swap(s_.tick_to_vblank_);
  s_.paced_ = 0;
  s_.paced_late_ = 0;
  s_.repeated_vblanks_ = 0;
}

std::optional<int64_t> PresentStats::Locked::FrameCostQuantile(size_t n, double q) const {
  const RecentFrames& ring = s_.recent_;
  const size_t records = std::min(n + 1, ring.size());
  std::vector<int64_t> costs;
  costs.reserve(records);
  for (size_t i = 0; i + 1 < records; ++i) {
    const FrameRecord& newer = ring.Newest(i);
    const FrameRecord& older = ring.Newest(i + 1);
    if (newer.tick <= 0) continue;
    const int64_t gpu_alone = newer.gpu_done - std::max(newer.present_call, older.gpu_done);
    costs.push_back((newer.present_call - newer.tick) + std::max<int64_t>(0, gpu_alone));
  }
  if (costs.size() < 8) return std::nullopt;
  std::sort(costs.begin(), costs.end());
  const double rank = std::clamp(q, 0.0, 1.0) * static_cast<double>(costs.size() - 1);
  return costs[static_cast<size_t>(std::llround(rank))];
}

nlohmann::ordered_json PresentStats::Locked::LatencyJson() const {
  nlohmann::ordered_json out;
  out["tickToPresentMs"] = SeriesSummary(std::span<const float>(s_.tick_to_present_));
  out["tickToGpuDoneMs"] = SeriesSummary(std::span<const float>(s_.tick_to_gpu_done_));
  out["tickToVblankMs"] = SeriesSummary(std::span<const float>(s_.tick_to_vblank_));
  out["fifo"] = s_.fifo_;
  out["paced"] = s_.paced_;
  out["pacedLate"] = s_.paced_late_;
  out["repeatedVblanks"] = s_.repeated_vblanks_;
  return out;
}

}  // namespace zantrel_host::presentation
