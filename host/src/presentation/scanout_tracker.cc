/*
 * Turns present calls and swapchain statistics into latency samples, and the samples into report
 * figures. Record counts the present, queues it, matches the queue against the newest frame shown,
 * trims the queue and counts the composition mode, in that order. The reports sort a copy of the
 * series on each call, so their cost grows with the samples and the tracker itself is left
 * unchanged.
 */
#include "host/src/presentation/scanout_tracker.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "host/src/presentation/report_numbers.h"
#include "host/src/presentation/swapchain_messages.h"

namespace zantrel_host::presentation {
namespace {

double MsBetween(int64_t later, int64_t earlier, double frequency) {
  return static_cast<double>(later - earlier) * 1000.0 / frequency;
}

std::vector<double> Sorted(const SampleSeries& series) {
  std::vector<double> sorted = series.ToVector();
  std::sort(sorted.begin(), sorted.end());
  return sorted;
}

}  // namespace

void ScanoutTracker::Record(zswapchain::SwapchainStats& swapchain, CompositionModeSource* media,
                            int64_t frame_start, int64_t before, int64_t after,
                            double frequency) {
  CountPresent(before, after, frequency);

  if (const auto count = swapchain.LastPresentCount(); count.ok()) {
    // Queued before the statistics are read, so a present already shown matches in this same call.
    // There is a free slot because each call ends with at most 64 of the 65 in use.
    pending_[(pending_head_ + pending_size_) % pending_.size()] = {frame_start, count.value(), before};
    ++pending_size_;
  }

  if (const auto stats = swapchain.GetFrameStatistics(); stats.ok() && stats->present_count != 0) {
    // Counts rise along the queue, so everything up to the shown one is settled. With 1, 2 and 3
    // queued and 2 shown, 1 goes without a sample, 2 is sampled and 3 stays.
    while (pending_size_ > 0 && pending_[pending_head_].present_count <= stats->present_count) {
      const Pending entry = pending_[pending_head_];
      pending_head_ = (pending_head_ + 1) % pending_.size();
      --pending_size_;
      // Presents passed over without being the one shown give no sample.
      if (entry.frame_start == 0 || entry.present_count != stats->present_count) continue;
      const double from_start = MsBetween(stats->sync_qpc_time, entry.frame_start, frequency);
      if (from_start < 0.0 || from_start >= 1000.0) continue;
      // A full series drops new samples and keeps the old ones.
      if (frame_start_to_scanout_.size() < kSeriesCapacity) frame_start_to_scanout_.Push(from_start);
      if (present_to_scanout_.size() < kSeriesCapacity) {
        present_to_scanout_.Push(MsBetween(stats->sync_qpc_time, entry.present_time, frequency));
      }
    }
  }

  // Reached when statistics fail or lag; the entry dropped is the oldest.
  while (pending_size_ > kMaxPending) {
    pending_head_ = (pending_head_ + 1) % pending_.size();
    --pending_size_;
  }

  ModeCount mode = kNotAvailable;
  if (media != nullptr) {
    if (const auto reported = media->CompositionMode(); reported.ok()) {
      // Clamping keeps the index inside mode_counts_ and stops a reported 4 from being counted as
      // kNotAvailable.
      mode = reported.value() >= kFailure ? kFailure : static_cast<ModeCount>(reported.value());
    }
  }
  ++mode_counts_[mode];
}

void ScanoutTracker::CountPresent(int64_t before, int64_t after, double frequency) {
  ++presents_;
  present_time_ms_ += MsBetween(after, before, frequency);
}

void ScanoutTracker::ResetSeries() {
  frame_start_to_scanout_.Release();
  present_to_scanout_.Release();
}

double SortedQuantile(std::span<const double> sorted, double q) {
  if (sorted.empty()) return std::numeric_limits<double>::quiet_NaN();
  // Halves round up: four samples at q 0.5 give 1.5, so index 2. The empty check must come first,
  // since size() - 1 would wrap.
  const auto index = static_cast<size_t>(std::round(static_cast<double>(sorted.size() - 1) * q));
  return sorted[index];
}

nlohmann::ordered_json TickToScanoutJson(const ScanoutTracker& tracker) {
  const std::vector<double> sorted = Sorted(tracker.frame_start_to_scanout_ms());
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  json["median"] = RoundedJson(SortedQuantile(sorted, 0.5), 2);
  json["p95"] = RoundedJson(SortedQuantile(sorted, 0.95), 2);
  json["p99"] = RoundedJson(SortedQuantile(sorted, 0.99), 2);
  json["n"] = sorted.size();
  return json;
}

std::string PresentSummaryText(const ScanoutTracker& tracker) {
  const std::vector<double> from_start = Sorted(tracker.frame_start_to_scanout_ms());
  const std::vector<double> from_present = Sorted(tracker.present_to_scanout_ms());
  // Avoids 0 / 0, so the average prints as 0.000 before the first present.
  const uint64_t divisor = tracker.presents() == 0 ? 1 : tracker.presents();
  return swapchain_msg::PresentSummary(
      tracker.presents(), SortedQuantile(from_start, 0.5), SortedQuantile(from_start, 0.95),
      SortedQuantile(from_present, 0.5), SortedQuantile(from_present, 0.95), from_start.size(),
      tracker.mode_counts(), tracker.present_time_ms() / static_cast<double>(divisor));
}

}  // namespace zantrel_host::presentation
