/*
 * Keeps the Reflex options on the Streamline record in step with the driver, queries the driver's
 * state, and opens each frame. ReflexSetOptions stores the requested values before it looks for
 * the driver function, so a request made before a device exists survives until ArmReflex replays
 * it. BeginFrame puts the new token on the record, where PclMarker picks it up for single markers.
 * ScriptFrameMarkers then sends markers 1 and 2 either directly or through the once-per-frame
 * path, depending on SlScriptMarkers.
 */
#include "host/src/upscale/reflex.h"

#include <cstdlib>
#include <cstring>

#include "host/src/process/stderr_writer.h"
#include "host/src/upscale/messages.h"
#include "host/src/upscale/reflex_markers.h"
#include "host/src/upscale/streamline.h"

namespace zantrel_host {
namespace {

bool MarkersToOptimize() {
  const char* value = std::getenv("ZANTREL_REFLEX_OPT");
  return value != nullptr && std::strcmp(value, "1") == 0;
}

ZvSlBase Header(ZvSlStructType type, uint32_t version) {
  return ZvSlBase{nullptr, static_cast<uint32_t>(type), version};
}

}  // namespace

zb::Status ReflexSetOptions(Streamline& sl, uint32_t mode, uint32_t frame_limit_us) {
  ReflexSettings& reflex = sl.reflex();
  reflex.mode = mode;
  reflex.frame_limit_us = frame_limit_us;
  const ZvSlReflexSetOptions set_options = sl.features().reflex_set_options;
  if (set_options == nullptr) {
    if (sl.device() != nullptr) {
      return zb::MakeError(zb::ErrorKind::kUnavailable, std::string(upscale_msg::kReflexNotLoaded));
    }
    return zb::Ok();
  }
  ZvSlReflexOptions options{};
  options.base = Header(ZV_SL_REFLEX_OPTIONS, 1);
  options.mode = mode;
  options.frame_limit_us = frame_limit_us;
  options.use_markers_to_optimize = MarkersToOptimize();
  options.virtual_key = 0;
  options.id_thread = 0;
  const ZvSlResult result = set_options(&options);
  // The state is read back even when the set call failed, so low_latency_available is refreshed
  // before the error is returned. A failed read stores false.
  const std::unique_ptr<ZvSlReflexState> state = ReflexGetState(sl);
  reflex.low_latency_available = state != nullptr && state->low_latency_available;
  if (result != 0) {
    return zb::MakeError(zb::ErrorKind::kUnavailable, SlCallError("slReflexSetOptions", result));
  }
  return zb::Ok();
}

std::unique_ptr<ZvSlReflexState> ReflexGetState(const Streamline& sl) {
  const ZvSlReflexGetState get_state = sl.features().reflex_get_state;
  if (get_state == nullptr) return nullptr;
  auto state = std::make_unique<ZvSlReflexState>();
  state->base = Header(ZV_SL_REFLEX_STATE, 2);
  // Each nested report carries its own header, so all of them are stamped with type and version
  // before the driver is given the state.
  for (ZvSlReflexFrameReport& report : state->frame_report) {
    report.base = Header(ZV_SL_REFLEX_FRAME_REPORT, 1);
  }
  if (get_state(state.get()) != 0) return nullptr;
  return state;
}

void ArmReflex(Streamline& sl) {
  if (sl.device() == nullptr) return;
  const ReflexSettings& reflex = sl.reflex();
  // `reflex` refers to the record itself, so the message below sees the low_latency_available that
  // this call has just written.
  const zb::Status applied = ReflexSetOptions(sl, reflex.mode, reflex.frame_limit_us);
  if (applied.ok()) {
    WriteStderrLine(upscale_msg::ReflexArmed(reflex.mode, reflex.low_latency_available));
  } else {
    WriteStderrLine(upscale_msg::ReflexRearmFailed(applied.error().message));
  }
}

void BeginFrame(Streamline& sl) {
  const zb::Result<ZvSlFrameToken*> token = sl.NewFrameToken();
  if (!token.ok() || token.value() == nullptr) {
    // Clearing the token makes PclMarker return false during this frame instead of tagging markers
    // with the previous frame's token.
    sl.set_frame_token(nullptr);
    return;
  }
  ZvSlFrameToken* frame = token.value();
  sl.set_frame_token(frame);
  const StreamlineFeatureFunctions& features = sl.features();
  // The sleep comes before marker 0, so the time it blocks stays outside the simulation span which
  // that marker opens.
  if (features.reflex_sleep != nullptr) (void)features.reflex_sleep(frame);
  if (features.pcl_set_marker == nullptr) return;
  (void)features.pcl_set_marker(static_cast<uint32_t>(PclMarkerNumber::kSimulationStart), frame);
  if (!SlScriptMarkers()) ArmFrameMarkers(features.pcl_set_marker, frame);
}

bool PclMarker(Streamline& sl, uint32_t marker) {
  const ZvSlPclSetMarker set_marker = sl.features().pcl_set_marker;
  if (sl.frame_token() == nullptr || set_marker == nullptr) return false;
  (void)set_marker(marker, sl.frame_token());
  return true;
}

void ScriptFrameMarkers(Streamline& sl) {
  if (SlScriptMarkers()) {
    (void)PclMarker(sl, static_cast<uint32_t>(PclMarkerNumber::kSimulationEnd));
    (void)PclMarker(sl, static_cast<uint32_t>(PclMarkerNumber::kRenderSubmitStart));
    return;
  }
  SubmitMarkersOnce();
}

}  // namespace zantrel_host
