// The host statistics with every series full (65,536 samples in the tick and frame-end series,
// 100,000 in the decode and present series) against copying and sorting the same samples in
// plain C++, which is the floor of any summary by order statistics. Prints both times and their
// ratio (target: within 2x); asserts nothing.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

#include "host/src/wire/host_stats.h"

namespace zantrel_host::wire {
namespace {

constexpr size_t kBounded = 65'536;
constexpr size_t kGrowing = 100'000;
constexpr int kRuns = 9;
// Keeps the sorts of the baseline from being optimised away.
volatile double g_sink = 0;

double Seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

template <typename T>
std::vector<T> Samples(std::mt19937& random, size_t n, double scale) {
  std::uniform_real_distribution<double> spread(0, scale);
  std::vector<T> out(n);
  for (T& sample : out) sample = static_cast<T>(spread(random));
  return out;
}

template <typename T>
void CopyAndSort(const std::vector<T>& samples, double& sink) {
  std::vector<T> copy = samples;
  std::sort(copy.begin(), copy.end());
  sink += static_cast<double>(copy[copy.size() / 2]);
}

int Main() {
  std::mt19937 random(29);
  // The ten series of the tick profile, then the decode, frame-decode and present series.
  std::vector<std::vector<float>> bounded_f;
  for (int i = 0; i < 8; ++i) bounded_f.push_back(Samples<float>(random, kBounded, 20));
  const std::vector<double> tick_offset = Samples<double>(random, kBounded, 5);
  const std::vector<double> flush_offset = Samples<double>(random, kBounded, 5);
  const std::vector<float> decode = Samples<float>(random, kGrowing, 3);
  const std::vector<float> frame_decode = Samples<float>(random, kGrowing, 3);
  std::vector<double> present_times(kGrowing);
  double t = 0;
  for (double& time : present_times) time = (t += 0.016 + (random() % 100) * 1e-6);
  std::array<uint32_t, 32> creates{};
  creates[1] = 500;

  HostStatsInputs in;
  in.prof.tick_interval_ms = bounded_f[0];
  in.prof.fe_tick_offset_ms = tick_offset;
  in.prof.fe_page_ms = bounded_f[1];
  in.prof.fe_flush_offset_ms = flush_offset;
  in.prof.fe_queue_ms = bounded_f[2];
  in.prof.fe_decode_ms = bounded_f[3];
  in.prof.tick_ready_post_ms = bounded_f[4];
  in.prof.tick_post_call_ms = bounded_f[5];
  in.prof.gpu_done_ms = bounded_f[6];
  in.prof.fe_gap_ms = bounded_f[7];
  in.decode_ms = decode;
  in.frame_decode_ms = frame_decode;
  in.present_times_s = present_times;
  in.frames_presented = kGrowing;
  in.flushes = kGrowing;
  in.creates_by_kind = creates;

  double best_stats = 1e9, best_sort = 1e9, sink = 0;
  size_t text_bytes = 0;
  for (int run = 0; run < kRuns; ++run) {
    const auto stats_start = std::chrono::steady_clock::now();
    const Json stats = HostStatsJson(in);
    text_bytes = stats.dump().size();
    best_stats = std::min(best_stats, Seconds(std::chrono::steady_clock::now() - stats_start));

    const auto sort_start = std::chrono::steady_clock::now();
    for (const auto& series : bounded_f) CopyAndSort(series, sink);
    CopyAndSort(tick_offset, sink);
    CopyAndSort(flush_offset, sink);
    CopyAndSort(decode, sink);
    CopyAndSort(frame_decode, sink);
    CopyAndSort(present_times, sink);  // the intervals are as many samples
    best_sort = std::min(best_sort, Seconds(std::chrono::steady_clock::now() - sort_start));
  }
  std::printf("host_stats, every series full: %.2f ms (%zu bytes of JSON)\n", best_stats * 1e3,
              text_bytes);
  std::printf("copy and sort of the same samples: %.2f ms\n", best_sort * 1e3);
  std::printf("ratio: %.2fx (target within 2x)\n", best_stats / best_sort);
  g_sink = sink;
  return 0;
}

}  // namespace
}  // namespace zantrel_host::wire

int main() { return zantrel_host::wire::Main(); }
