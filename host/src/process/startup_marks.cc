/*
 * Keeps start-up marks in a fixed, process-wide array that threads fill without a lock. A writer
 * claims an index, fills that slot and then publishes it; readers copy the published slots, and
 * the formatter turns such a copy into text.
 */
#include "host/src/process/startup_marks.h"

#include <time.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>

#include "host/src/process/messages.h"

namespace zantrel_host {
namespace {

constexpr size_t kCapacity = 32;

// A slot is written once by whoever claimed it; `ready` publishes it to readers.
struct Slot {
  StartupMark mark{};
  std::atomic<bool> ready{false};
};

std::array<Slot, kCapacity> g_slots;
std::atomic<size_t> g_claimed{0};

int64_t MonotonicNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

}  // namespace

void MarkStartup(const char* what) {
  // Read before the claim, so a mark's time does not include the wait for a slot.
  const int64_t ns = MonotonicNs();
  const size_t index = g_claimed.fetch_add(1, std::memory_order_relaxed);
  if (index >= kCapacity) return;
  g_slots[index].mark = StartupMark{what, ns};
  g_slots[index].ready.store(true, std::memory_order_release);
}

std::vector<StartupMark> StartupMarks() {
  std::vector<StartupMark> marks;
  // The counter goes on rising after the array is full, so it is capped here.
  const size_t claimed = std::min(g_claimed.load(std::memory_order_relaxed), kCapacity);
  for (size_t i = 0; i < claimed; ++i) {
    // Skips a slot that is claimed but not yet filled; the acquire load pairs with the writer's
    // release store.
    if (g_slots[i].ready.load(std::memory_order_acquire)) marks.push_back(g_slots[i].mark);
  }
  return marks;
}

std::string StartupMarksLine(std::span<const StartupMark> marks) {
  std::string line(msg::kStartupMarksHead);
  for (size_t i = 0; i < marks.size(); ++i) {
    char ms[32];
    std::snprintf(ms, sizeof(ms), " %.3f", static_cast<double>(marks[i].ns) / 1e6);
    line += i == 0 ? " " : ", ";
    line += marks[i].what;
    line += ms;
  }
  return line;
}

}  // namespace zantrel_host
