// The submit hook's cost. Every queue submit calls it, and in all but the frame's first submit the
// markers were already sent, so that call should cost no more than the atomic byte exchange it is
// made of: it is timed against a bare exchange (target within 1.5x). Beside it: the call when the
// markers are due (two marker calls into a function that does nothing) and the whole path a
// submit takes through the binding's present hook (a mutex and a shared-pointer copy). Prints the
// best of several runs; asserts nothing.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>

#include "host/src/upscale/reflex_markers.h"
#include "kestrine/worker_jobs.h"

namespace {

constexpr int kRuns = 9;
constexpr int kCalls = 2'000'000;

std::atomic<uint8_t> bare_flag{1};
int token_storage;
const ZvSlFrameToken* const kToken = reinterpret_cast<const ZvSlFrameToken*>(&token_storage);

ZvSlResult NoMarker(uint32_t, const ZvSlFrameToken*) { return 0; }

template <typename Body>
double BestNsPerCall(Body body) {
  double best = 1e30;
  for (int run = 0; run < kRuns; ++run) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kCalls; ++i) body();
    const double ns =
        std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    best = std::min(best, ns / kCalls);
  }
  return best;
}

}  // namespace

int main() {
  using namespace zantrel_host;
  PublishFrameToken(kToken);  // nothing owed: every call finds the markers sent
  const double sent = BestNsPerCall([] { SubmitMarkersOnce(); });
  const double bare = BestNsPerCall([] {
    if (bare_flag.exchange(1, std::memory_order_acq_rel) == 1) return;
    std::atomic_signal_fence(std::memory_order_seq_cst);
  });
  const double due = BestNsPerCall([] {
    ArmFrameMarkers(NoMarker, kToken);
    SubmitMarkersOnce();
  });
  kestrine::SetPresentHook(SubmitMarkersOnce);
  const double hook = BestNsPerCall([] { kestrine::CallPresentHook(); });
  kestrine::SetPresentHook(nullptr);

  std::printf("submit_markers_once, already sent: %.2f ns\n", sent);
  std::printf("bare atomic byte exchange: %.2f ns\n", bare);
  std::printf("ratio: %.2fx (target within 1.5x)\n", sent / bare);
  std::printf("submit_markers_once, due (arm + markers 1 and 2): %.2f ns\n", due);
  std::printf("through the present hook, already sent: %.2f ns\n", hook);
  return 0;
}
