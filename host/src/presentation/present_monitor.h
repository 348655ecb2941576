// The present monitor follows one swapchain from the outside: the application's Present calls,
// the present counts they produced and, on a thread of its own ("present-monitor") that polls the
// swapchain every 0.25 ms, when the present count moved and when a frame was really shown.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/src/presentation/block_series.h"
#include "host/src/presentation/fixed_ring.h"
#include "host/src/presentation/pacing_dump.h"
#include "platform/clock/clock.h"
#include "platform/swapchain_stats/swapchain_stats.h"

namespace zantrel_host::presentation {

struct AppFrame {
  uint64_t present_id = 0;
  int64_t frame_start = 0;
  int64_t before_present = 0;  // just before Present
};

struct PresentRecord {
  uint64_t present_id = 0;
  uint32_t present_count = 0;
  bool generated = false;  // a frame made by frame generation
  int64_t qpc = 0;
};

struct PolledCount {
  uint32_t present_count = 0;
  int64_t qpc = 0;
};

class PresentMonitor {
  struct Shared;

 public:
  // A copyable share of the monitor's record that records presents only, for a thread that
  // presents on the monitor's behalf (frame generation's present callback). The record outlives
  // the monitor while a recorder holds it; the clock must outlive every recorder.
  class Recorder {
   public:
    Recorder() = default;
    // As PresentMonitor::RecordPresent; does nothing for a default-made recorder.
    void RecordPresent(uint32_t present_count, uint64_t present_id, bool generated) const;

   private:
    friend class PresentMonitor;
    Recorder(zplatform::Clock* clock, std::shared_ptr<Shared> shared)
        : clock_(clock), shared_(std::move(shared)) {}
    zplatform::Clock* clock_ = nullptr;
    std::shared_ptr<Shared> shared_;
  };

  static constexpr size_t kListCapacity = 400'000;
  static constexpr size_t kRecentCalls = 32;
  static constexpr size_t kLatencies = 16;
  // Entries per block of each list: 64 to 96 KiB.
  static constexpr size_t kListBlock = 4096;
  // Present-count changes and scanouts are stamped within this much of when they happened.
  static constexpr int64_t kPollInterval = zplatform::kClockFrequency / 4000;  // 0.25 ms

  // Starts watching `swapchain` (kept until the thread ends). Without a swapchain, or when the
  // thread cannot be started, the monitor still records calls and presents; shown and polled
  // stay empty.
  static PresentMonitor Start(std::shared_ptr<zswapchain::SwapchainStats> swapchain,
                              zplatform::Clock& clock = zplatform::SystemClock(),
                              PacingDump& dump = PacingDump::Process());

  PresentMonitor(PresentMonitor&&) = default;
  PresentMonitor& operator=(PresentMonitor&&) = default;
  // Stops the thread and joins it; it sleeps 0.25 ms per round, so the join is short.
  ~PresentMonitor() = default;

  // After every Present that succeeded.
  void RecordCall(uint64_t present_id, int64_t frame_start, int64_t before_present);
  // After the present count of a Present was read; a real frame's latency from frame start to
  // now is kept when its call is among the 32 newest.
  void RecordPresent(uint32_t present_count, uint64_t present_id, bool generated);
  Recorder recorder() const { return Recorder(clock_, shared_); }
  // The n-th newest present latency in ticks (n = 1: newest); none with fewer than n stored.
  std::optional<int64_t> NthNewestLatency(size_t n) const;
  // Empties every list and ring and restarts the statistics' time base; the thread goes on.
  void Reset();

  // Frame rates, intervals, scanout latencies and the refresh histogram since the start or last
  // reset; writes the pacing dump first when a dump folder is set.
  nlohmann::ordered_json StatsJson();

  bool has_thread() const { return thread_.joinable(); }

 private:
  struct RecentCall {
    uint64_t present_id;
    int64_t frame_start;
  };
  struct Shared {
    std::mutex mutex;
    // guarded by mutex; a reset keeps the lists' blocks, so recording allocates only while a run
    // goes further than every run before it:
    BlockSeries<AppFrame, kListBlock> app_frames;
    BlockSeries<PresentRecord, kListBlock> presents;
    BlockSeries<zswapchain::FrameStatistics, kListBlock> shown;
    BlockSeries<PolledCount, kListBlock> polled;
    FixedRing<RecentCall, kRecentCalls> recent_calls;
    FixedRing<int64_t, kLatencies> latencies;
    int64_t start = 0;
  };

  PresentMonitor(zplatform::Clock& clock, PacingDump& dump);
  static void RecordPresentIn(Shared& shared, int64_t now, uint32_t present_count,
                              uint64_t present_id, bool generated);
  static void Poll(std::stop_token stop, std::shared_ptr<zswapchain::SwapchainStats> swapchain,
                   zplatform::Clock& clock, std::shared_ptr<Shared> shared);
  // Requires shared_->mutex.
  std::string DumpText(int64_t start) const;

  zplatform::Clock* clock_;
  PacingDump* dump_;
  std::shared_ptr<Shared> shared_;
  std::jthread thread_;  // last: joined before the rest goes
};

}  // namespace zantrel_host::presentation
