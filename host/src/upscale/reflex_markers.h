// The once-per-frame PC-latency markers 1 (simulation end) and 2 (render submit start): owed from
// the start of a frame until its first GPU submit sends them, on whichever thread submits. The
// state is process-wide because the submit hook is: device threads read it while the main thread
// arms the next frame.
#pragma once

#include "platform/vendor/abi/zv_streamline.h"

namespace zantrel_host {

// The PC-latency marker numbers the host sends.
enum class PclMarkerNumber : uint32_t {
  kSimulationStart = 0,
  kSimulationEnd = 1,
  kRenderSubmitStart = 2,
  kRenderSubmitEnd = 3,
  kPresentStart = 4,
  kPresentEnd = 5,
  kPcLatencyPing = 8,
};

// Markers 1 and 2 are owed for `token`, sent through `set_marker` by the first submit.
void ArmFrameMarkers(ZvSlPclSetMarker set_marker, const ZvSlFrameToken* token);
// `token` is the frame's, with markers 1 and 2 counted as sent: their sender is someone else.
void PublishFrameToken(const ZvSlFrameToken* token);
// Sends markers 1 and 2 when they are owed, once per armed frame however many threads call.
void SubmitMarkersOnce();

}  // namespace zantrel_host
