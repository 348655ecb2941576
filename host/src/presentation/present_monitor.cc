/*
 * Gathers timestamps about one swapchain's presents and turns them into a JSON summary. Callers
 * add calls and presents while a polling thread adds count changes and scanouts, all into one
 * Shared record under its mutex. StatsJson joins the lists by key: a present count leads to a
 * present id, and the id to a frame start, from which latencies follow. For a latency, RecordCall
 * has to come before RecordPresent with the same id, because the present looks its frame up among
 * the calls already stored.
 */
#include "host/src/presentation/present_monitor.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "host/src/presentation/presentation_messages.h"
#include "host/src/presentation/report_numbers.h"
#include "host/src/presentation/series_summary.h"
#include "platform/thread/thread_name.h"

namespace zantrel_host::presentation {

namespace {

template <typename Series, typename T>
void AppendBounded(Series& list, const T& value) {
  // A full list drops the new entry and keeps the old ones, so it holds the beginning of a run.
  if (list.size() < PresentMonitor::kListCapacity) list.Push(value);
}

template <typename... Args>
void AppendRow(std::string& text, const char* format, Args... args) {
  char row[160];
  const int length = std::snprintf(row, sizeof row, format, args...);
  // snprintf returns the length the whole row would need, which can exceed the buffer, so the
  // length is capped at the 159 characters really written. A negative result, an encoding error,
  // adds nothing.
  if (length > 0) text.append(row, std::min(static_cast<size_t>(length), sizeof row - 1));
}

// A scanout or present more than a second after its frame started belongs to another frame whose
// id was reused, or to a stall that would swamp every summary.
bool Plausible(double ms) { return ms >= 0.0 && ms < 1000.0; }

struct PresentOf {
  uint64_t present_id;
  bool generated;
};

}  // namespace

// The clock and the dump are held as pointers so that the monitor can be move-assigned; both must
// outlive it.
PresentMonitor::PresentMonitor(zplatform::Clock& clock, PacingDump& dump)
    : clock_(&clock), dump_(&dump), shared_(std::make_shared<Shared>()) {}

PresentMonitor PresentMonitor::Start(std::shared_ptr<zswapchain::SwapchainStats> swapchain,
                                     zplatform::Clock& clock, PacingDump& dump) {
  PresentMonitor monitor(clock, dump);
  // Set before the thread exists, so no lock is needed here.
  monitor.shared_->start = clock.Now();
  if (swapchain) {
    try {
      // The thread shares ownership of the record and never sees the monitor's address, so the
      // monitor can be moved while it runs. std::jthread passes its stop token as Poll's first
      // argument.
      monitor.thread_ = std::jthread(Poll, std::move(swapchain), std::ref(clock), monitor.shared_);
    } catch (const std::system_error&) {
      // Without the thread the statistics lack scanouts; presenting goes on.
    }
  }
  return monitor;
}

void PresentMonitor::Poll(std::stop_token stop, std::shared_ptr<zswapchain::SwapchainStats> swapchain,
                          zplatform::Clock& clock, std::shared_ptr<Shared> shared) {
  zplatform::SetCurrentThreadName(msg::kMonitorThreadName);
  // A count of 0 before the first present is never recorded.
  uint32_t last_count = 0;
  uint32_t last_shown = 0;
  while (!stop.stop_requested()) {
    // A failed read leaves last_count alone, so the change is picked up by the next round that can
    // read it, with that round's time.
    if (auto count = swapchain->LastPresentCount(); count.ok() && *count != last_count) {
      // Read before locking, so a wait for the mutex does not shift the timestamp.
      const int64_t now = clock.Now();
      {
        std::lock_guard lock(shared->mutex);
        AppendBounded(shared->polled, PolledCount{*count, now});
      }
      last_count = *count;
    }
    // The same scanout can be reported in many rounds; comparing present counts stores it once.
    if (auto stats = swapchain->GetFrameStatistics();
        stats.ok() && stats->present_count != 0 && stats->present_count != last_shown) {
      {
        std::lock_guard lock(shared->mutex);
        AppendBounded(shared->shown, *stats);
      }
      last_shown = stats->present_count;
    }
    // The pause counts from the end of the round's work. The sleep does not get the stop token, so
    // a stop request is noticed when the loop condition runs again.
    clock.SleepUntil(clock.Now() + kPollInterval);
  }
}

// Each call goes to two places: the ring serves the immediate latency lookup and keeps turning
// over, while the list serves the statistics and stops growing when full.
void PresentMonitor::RecordCall(uint64_t present_id, int64_t frame_start, int64_t before_present) {
  std::lock_guard lock(shared_->mutex);
  shared_->recent_calls.Push({present_id, frame_start});
  AppendBounded(shared_->app_frames, AppFrame{present_id, frame_start, before_present});
}

void PresentMonitor::RecordPresent(uint32_t present_count, uint64_t present_id, bool generated) {
  RecordPresentIn(*shared_, clock_->Now(), present_count, present_id, generated);
}

void PresentMonitor::Recorder::RecordPresent(uint32_t present_count, uint64_t present_id,
                                             bool generated) const {
  // A default-made recorder has a null clock too, so this check has to come before the clock is
  // read.
  if (!shared_) return;
  RecordPresentIn(*shared_, clock_->Now(), present_count, present_id, generated);
}

void PresentMonitor::RecordPresentIn(Shared& shared, int64_t now, uint32_t present_count,
                                     uint64_t present_id, bool generated) {
  std::lock_guard lock(shared.mutex);
  // A generated present can carry the id of a real frame, so without this test it would add a
  // second latency for that frame.
  if (!generated) {
    const auto& calls = shared.recent_calls;
    // Searching from the newest call backwards gives a repeated id its latest frame start.
    for (size_t i = 0; i < calls.size(); ++i) {
      if (calls.Newest(i).present_id == present_id) {
        shared.latencies.Push(now - calls.Newest(i).frame_start);
        break;
      }
    }
  }
  AppendBounded(shared.presents, PresentRecord{present_id, present_count, generated, now});
}

std::optional<int64_t> PresentMonitor::NthNewestLatency(size_t n) const {
  std::lock_guard lock(shared_->mutex);
  // n counts from 1 and the ring from 0; n == 0 has to be refused because n - 1 would wrap around.
  if (n == 0 || shared_->latencies.size() < n) return std::nullopt;
  return shared_->latencies.Newest(n - 1);
}

// The thread's own last seen counts stay as they are: if count 7 was recorded before the reset,
// the polled list begins with the next different count, not with 7 again.
void PresentMonitor::Reset() {
  const int64_t now = clock_->Now();
  std::lock_guard lock(shared_->mutex);
  shared_->app_frames.Clear();
  shared_->presents.Clear();
  shared_->shown.Clear();
  shared_->polled.Clear();
  shared_->recent_calls.Clear();
  shared_->latencies.Clear();
  shared_->start = now;
}

// Rows are grouped by list, not sorted by time, with times in milliseconds since `start`. It takes
// no lock itself, since the caller already holds the mutex and std::mutex must not be locked twice
// by one thread.
std::string PresentMonitor::DumpText(int64_t start) const {
  const Shared& s = *shared_;
  std::string text(msg::kPacingDumpHeader);
  for (const AppFrame& f : s.app_frames) {
    AppendRow(text, "app,%llu,%.3f,%.3f\n", static_cast<unsigned long long>(f.present_id),
              MsFromTicks(f.frame_start - start), MsFromTicks(f.before_present - start));
  }
  for (const PresentRecord& p : s.presents) {
    AppendRow(text, "call,%u,%llu,%d,%.3f\n", p.present_count,
              static_cast<unsigned long long>(p.present_id), p.generated ? 1 : 0,
              MsFromTicks(p.qpc - start));
  }
  for (const zswapchain::FrameStatistics& f : s.shown) {
    AppendRow(text, "shown,%u,%u,%.3f\n", f.present_count, f.present_refresh_count,
              MsFromTicks(f.sync_qpc_time - start));
  }
  for (const PolledCount& p : s.polled) {
    // The empty field keeps the time in the ms column.
    AppendRow(text, "polled,%u,,%.3f\n", p.present_count, MsFromTicks(p.qpc - start));
  }
  return text;
}

// The mutex is held throughout, so the dump and all figures describe the same entries; recording
// waits meanwhile.
nlohmann::ordered_json PresentMonitor::StatsJson() {
  std::lock_guard lock(shared_->mutex);
  const Shared& s = *shared_;
  // The dump lock is taken inside the monitor's, never the other way round.
  if (dump_->enabled()) dump_->Write(DumpText(s.start), s.start);

  const double elapsed =
      static_cast<double>(clock_->Now() - s.start) / static_cast<double>(zplatform::kClockFrequency);
  // Right after a start or reset elapsed can be 0; the floor keeps the rates finite, and an empty
  // list gives 0.
  const double seconds = std::max(elapsed, 1e-9);
  const auto rate = [seconds](double count) { return RoundedJson(count / seconds, 1); };

  size_t generated_presents = 0;
  for (const PresentRecord& p : s.presents) generated_presents += p.generated ? 1 : 0;
  // The first polled count is only the baseline: counts 1, 2, 3, 5 give 4 presents, including
  // count 4 that no poll saw.
  const uint32_t presented =
      s.polled.empty() ? 0u : static_cast<uint32_t>(s.polled.back().present_count - s.polled.front().present_count);

  uint64_t never_shown = 0;
  std::vector<double> display_intervals;
  uint64_t refreshes[4] = {0, 0, 0, 0};
  for (size_t i = 1; i < s.shown.size(); ++i) {
    const auto& a = s.shown[i - 1];
    const auto& b = s.shown[i];
    // Widened to 64 bits so that adding 1 cannot wrap. Scanouts of counts 2 and 5 add 2 here, for
    // counts 3 and 4; a count that went back adds nothing.
    if (uint64_t{b.present_count} > uint64_t{a.present_count} + 1) {
      never_shown += uint64_t{b.present_count} - a.present_count - 1;
    }
    display_intervals.push_back(MsFromTicks(b.sync_qpc_time - a.sync_qpc_time));
    const uint32_t d = b.present_refresh_count - a.present_refresh_count;
    ++refreshes[std::min<uint32_t>(d, 3)];
  }

  std::vector<double> app_intervals;
  for (size_t i = 1; i < s.app_frames.size(); ++i) {
    app_intervals.push_back(MsFromTicks(s.app_frames[i].before_present - s.app_frames[i - 1].before_present));
  }

  std::vector<double> present_intervals;
  for (size_t i = 1; i < s.polled.size(); ++i) {
    const auto& a = s.polled[i - 1];
    const auto& b = s.polled[i];
    const uint32_t presents = b.present_count - a.present_count;
    // A poll can find several new presents, so the gap is shared among them: counts 3 at 31 ms and
    // 5 at 50 ms give 19 / 2 = 9.5 ms.
    present_intervals.push_back(MsFromTicks(b.qpc - a.qpc) / static_cast<double>(presents == 0 ? 1 : presents));
  }

  // Later entries win when a key repeats (a reset swapchain counts again from 1).
  std::unordered_map<uint32_t, PresentOf> present_of_count;
  for (const PresentRecord& p : s.presents) present_of_count[p.present_count] = {p.present_id, p.generated};
  std::unordered_map<uint64_t, int64_t> start_of_id;
  for (const AppFrame& f : s.app_frames) start_of_id[f.present_id] = f.frame_start;
  // The frame start of the present with this count, if both lookups succeed.
  const auto frame_of = [&](uint32_t count) -> std::optional<std::pair<PresentOf, int64_t>> {
    const auto present = present_of_count.find(count);
    if (present == present_of_count.end()) return std::nullopt;
    // A generated present resolves to the start of the application frame whose id it carries.
    const auto start = start_of_id.find(present->second.present_id);
    if (start == start_of_id.end()) return std::nullopt;
    return std::make_pair(present->second, start->second);
  };

  std::vector<double> start_to_present[2];  // real, generated
  // These times come from the poll that noticed the count, and a count skipped between two polls
  // contributes nothing.
  for (const PolledCount& p : s.polled) {
    if (const auto frame = frame_of(p.present_count)) {
      const double ms = MsFromTicks(p.qpc - frame->second);
      if (Plausible(ms)) start_to_present[frame->first.generated ? 1 : 0].push_back(ms);
    }
  }

  std::vector<double> latency[2];
  std::unordered_map<uint64_t, int64_t> first_shown;
  std::vector<std::pair<uint64_t, int64_t>> first_shown_order;  // id and frame start, first seen first
  for (const zswapchain::FrameStatistics& f : s.shown) {
    const auto frame = frame_of(f.present_count);
    if (!frame) continue;
    const double ms = MsFromTicks(f.sync_qpc_time - frame->second);
    if (!Plausible(ms)) continue;
    latency[frame->first.generated ? 1 : 0].push_back(ms);
    const uint64_t id = frame->first.present_id;
    // Several presents can share one id, and the earliest scanout counts, real or generated. The
    // separate vector keeps a stable order, which the unordered map does not offer.
    const auto [it, inserted] = first_shown.try_emplace(id, f.sync_qpc_time);
    if (inserted) {
      first_shown_order.emplace_back(id, frame->second);
    } else {
      it->second = std::min(it->second, f.sync_qpc_time);
    }
  }
  std::vector<double> first_shown_ms;
  for (const auto& [id, frame_start] : first_shown_order) {
    first_shown_ms.push_back(MsFromTicks(first_shown[id] - frame_start));
  }

  const auto split = [](const std::vector<double>(&series)[2]) {
    nlohmann::ordered_json out;
    out["real"] = SeriesSummary(std::span<const double>(series[0]));
    out["generated"] = SeriesSummary(std::span<const double>(series[1]));
    return out;
  };

  nlohmann::ordered_json out;
  out["seconds"] = RoundedJson(elapsed, 2);
  out["appFps"] = rate(static_cast<double>(s.app_frames.size()));
  out["presentFps"] = rate(static_cast<double>(presented));
  out["presentCallbacks"] = s.presents.size();
  out["presentGeneratedFps"] = rate(static_cast<double>(generated_presents));
  out["displayedFps"] = rate(static_cast<double>(s.shown.size()));
  out["neverShown"] = never_shown;
  out["displayIntervalMs"] = SeriesSummary(std::span<const double>(display_intervals));
  // A braced list made up only of pairs that start with a string becomes a JSON object, not an
  // array.
  out["refreshesPerShown"] = {{"0", refreshes[0]}, {"1", refreshes[1]}, {"2", refreshes[2]}, {"3+", refreshes[3]}};
  out["appIntervalMs"] = SeriesSummary(std::span<const double>(app_intervals));
  out["presentIntervalMs"] = SeriesSummary(std::span<const double>(present_intervals));
  out["frameStartToPresentMs"] = split(start_to_present);
  out["latencyMs"] = split(latency);
  out["firstShown"] = SeriesSummary(std::span<const double>(first_shown_ms));
  return out;
}

}  // namespace zantrel_host::presentation
