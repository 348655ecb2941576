// Reflex on the Streamline record: its options, the driver's state, the start of a frame (new
// token, the Reflex sleep, marker 0, markers 1 and 2 owed to the first submit) and single
// markers with the frame's token. Main thread, like the record; only the once-per-frame markers
// (reflex_markers.h) leave it.
#pragma once

#include <cstdint>
#include <memory>

#include "base/result.h"
#include "platform/vendor/abi/zv_streamline.h"

namespace zantrel_host {

class Streamline;

// The record's Reflex member: what was last asked and what the driver said.
struct ReflexSettings {
  uint32_t mode = 0;  // 0 off, 1 on, 2 boost
  uint32_t frame_limit_us = 0;  // 0: none
  bool low_latency_available = false;
};

// Stores mode and limit, then applies them when Reflex is there: "Reflex not loaded" once a
// device is bound without it; accepted before a device (binding applies them). ZANTREL_REFLEX_OPT
// ("1": the driver may optimise from the markers) is read on every call.
[[nodiscard]] zb::Status ReflexSetOptions(Streamline& sl, uint32_t mode, uint32_t frame_limit_us);
// The driver's state with its 64 frame reports; null without Reflex or when the call fails.
std::unique_ptr<ZvSlReflexState> ReflexGetState(const Streamline& sl);
// Re-applies the stored options once a device is bound, and says how that went.
void ArmReflex(Streamline& sl);
// A frame starts: a new token, the Reflex sleep on this thread, marker 0, and markers 1 and 2
// owed to the frame's first submit (unless scripts send those themselves).
void BeginFrame(Streamline& sl);
// `marker` with the current token; false, with nothing sent, without a token or the marker
// function (the driver's answer is not looked at).
bool PclMarker(Streamline& sl, uint32_t marker);
// After a script frame's callbacks: markers 1 and 2 now when scripts send them
// (ZANTREL_REFLEX_JS_MARKERS), else unless a submit of this frame already did.
void ScriptFrameMarkers(Streamline& sl);

}  // namespace zantrel_host
