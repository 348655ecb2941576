#include "host/src/upscale/reflex_markers.h"

#include <atomic>
#include <cstdint>

namespace zantrel_host {
namespace {

// The function and the token are written before the release store that owes the markers, so the
// thread whose exchange takes the debt sees both. A late submit of the previous frame may read
// the next frame's pair: it then sends that frame's markers, which is when they are owed anyway.
std::atomic<ZvSlPclSetMarker> armed_marker{nullptr};
std::atomic<const ZvSlFrameToken*> armed_token{nullptr};
// 1: nothing owed (also before the first frame); 0: markers 1 and 2 owed for armed_token.
std::atomic<uint8_t> markers_sent{1};

}  // namespace

void ArmFrameMarkers(ZvSlPclSetMarker set_marker, const ZvSlFrameToken* token) {
  armed_marker.store(set_marker, std::memory_order_relaxed);
  armed_token.store(token, std::memory_order_relaxed);
  markers_sent.store(0, std::memory_order_release);
}

void PublishFrameToken(const ZvSlFrameToken* token) {
  armed_token.store(token, std::memory_order_relaxed);
  markers_sent.store(1, std::memory_order_release);
}

void SubmitMarkersOnce() {
  // Every submit of a frame but its first finds the markers sent: a plain load answers that
  // without taking the flag's cache line from the other submitting threads. Seeing 1 here is
  // what an exchange that found 1 would have seen, and it would have written 1 over it.
  if (markers_sent.load(std::memory_order_relaxed) == 1) return;
  if (markers_sent.exchange(1, std::memory_order_acq_rel) == 1) return;
  const ZvSlPclSetMarker set_marker = armed_marker.load(std::memory_order_relaxed);
  const ZvSlFrameToken* token = armed_token.load(std::memory_order_relaxed);
  if (set_marker == nullptr || token == nullptr) return;
  (void)set_marker(static_cast<uint32_t>(PclMarkerNumber::kSimulationEnd), token);
  (void)set_marker(static_cast<uint32_t>(PclMarkerNumber::kRenderSubmitStart), token);
}

}  // namespace zantrel_host
