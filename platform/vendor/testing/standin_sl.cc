// Stand-in for libsl.interposer.so: every export the host resolves, with trivial answers.
#include <time.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <deque>
#include <mutex>
#include <string_view>

#include "platform/vendor/abi/zv_streamline.h"
#include "platform/vendor/testing/standin_runtime.h"

namespace {

zstandin::Standin& Sl() {
  static zstandin::Standin standin("ZANTREL_STANDIN_SL");
  return standin;
}

__attribute__((constructor)) void Loaded() { Sl().Log("load", {{"library", "sl"}}); }

std::string Num(uint64_t v) { return std::to_string(v); }

// The behaviour's "features" (an array of feature ids) lists what is present; without it, every
// feature is.
bool FeaturePresent(ZvSlFeature feature) {
  const auto& features = Sl().Setting("features");
  if (!features.is_array()) return true;
  for (const auto& id : features) {
    if (id.is_number_unsigned() && id.get<uint32_t>() == feature) return true;
  }
  return false;
}

constexpr ZvSlResult kFeatureNotSupported = 32;

}  // namespace

void* ReflexFeatureFunction(ZvSlFeature feature, const char* name);

ZANTREL_STANDIN_EXPORT ZvSlResult slInit(const ZvSlPreferences* preferences,
                                         uint64_t sdk_version) {
  return Sl().Call("slInit", {{"sdk_version", Num(sdk_version)}});
}
ZANTREL_STANDIN_EXPORT ZvSlResult slShutdown() { return Sl().Call("slShutdown"); }
ZANTREL_STANDIN_EXPORT ZvSlResult slIsFeatureSupported(ZvSlFeature feature,
                                                       const ZvSlAdapterInfo* info) {
  const ZvSlResult result = Sl().Call("slIsFeatureSupported", {{"feature", Num(feature)}});
  return result == 0 && !FeaturePresent(feature) ? kFeatureNotSupported : result;
}
ZANTREL_STANDIN_EXPORT ZvSlResult slIsFeatureLoaded(ZvSlFeature feature, bool* loaded) {
  if (loaded != nullptr) *loaded = FeaturePresent(feature);
  return Sl().Call("slIsFeatureLoaded", {{"feature", Num(feature)}});
}
ZANTREL_STANDIN_EXPORT ZvSlResult slSetD3DDevice(const ZvDevice* device) {
  return Sl().Call("slSetD3DDevice", {{"device", zstandin::Hex(device ? device->device : nullptr)}});
}
ZANTREL_STANDIN_EXPORT ZvSlResult slUpgradeInterface(void** interface_object) {
  return Sl().Call("slUpgradeInterface",
                   {{"interface", zstandin::Hex(interface_object ? *interface_object : nullptr)}});
}
ZANTREL_STANDIN_EXPORT ZvSlResult slGetFeatureFunction(ZvSlFeature feature, const char* name,
                                                       void** function) {
  if (function != nullptr) {
    *function = FeaturePresent(feature) ? ReflexFeatureFunction(feature, name) : nullptr;
  }
  return Sl().Call("slGetFeatureFunction",
                   {{"feature", Num(feature)}, {"name", name ? name : ""}});
}
ZANTREL_STANDIN_EXPORT ZvSlResult slGetNewFrameToken(ZvSlFrameToken** token,
                                                     const uint32_t* frame_index) {
  static int token_storage;
  if (token != nullptr) *token = reinterpret_cast<ZvSlFrameToken*>(&token_storage);
  return Sl().Call("slGetNewFrameToken", {{"frame", Num(frame_index ? *frame_index : 0)}});
}
ZANTREL_STANDIN_EXPORT ZvSlResult slSetConstants(const ZvSlConstants* constants,
                                                 const ZvSlFrameToken* token,
                                                 const ZvSlViewportHandle* viewport) {
  return Sl().Call("slSetConstants", {{"viewport", Num(viewport ? viewport->viewport : 0)}});
}
ZANTREL_STANDIN_EXPORT ZvSlResult slEvaluateFeature(ZvSlFeature feature,
                                                    const ZvSlFrameToken* token,
                                                    const ZvSlBase* const* inputs,
                                                    uint32_t input_count,
                                                    const ZvCommandList* command_list) {
  return Sl().Call("slEvaluateFeature",
                   {{"feature", Num(feature)}, {"inputs", Num(input_count)}});
}
ZANTREL_STANDIN_EXPORT ZvSlResult slFreeResources(ZvSlFeature feature,
                                                  const ZvSlViewportHandle* viewport) {
  return Sl().Call("slFreeResources",
                   {{"feature", Num(feature)}, {"viewport", Num(viewport ? viewport->viewport : 0)}});
}
#ifndef ZANTREL_STANDIN_OMIT_LAST
ZANTREL_STANDIN_EXPORT ZvSlResult slGetFeatureVersion(ZvSlFeature feature,
                                                      ZvSlFeatureVersion* version) {
  return Sl().Call("slGetFeatureVersion", {{"feature", Num(feature)}});
}
#endif

// ---- Reflex and PC-latency markers ----
// The sleep paces frames to the frame limit of the last options (or sleeps "reflexSleepUs" when
// the behaviour gives it); the state reports the markers received, per frame token, in
// monotonic microseconds, unless the behaviour's "reflexReports" gives the reports. Low latency
// is available unless "lowLatencyAvailable" is false.
namespace {

uint64_t MonotonicUs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1'000'000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

struct MarkerFrame {
  const ZvSlFrameToken* token = nullptr;
  uint64_t frame_id = 0;
  std::array<uint64_t, 6> at{};  // markers 0 to 5; 0 = not received
};

struct ReflexStandin {
  std::mutex mutex;
  uint32_t mode = 0;                   // guarded by mutex
  uint32_t frame_limit_us = 0;         // guarded by mutex
  uint64_t last_wake_us = 0;           // guarded by mutex; end of the last paced sleep
  std::deque<MarkerFrame> frames;      // guarded by mutex; the newest 64 frames with markers
  uint64_t frames_seen = 0;            // guarded by mutex
};

ReflexStandin& Reflex() {
  static ReflexStandin reflex;
  return reflex;
}

// "lowLatencyAvailable" in the behaviour; true when not given.
bool LowLatencyAvailable() {
  const auto& value = Sl().Setting("lowLatencyAvailable");
  return value.is_boolean() ? value.get<bool>() : true;
}

void SleepUntilUs(uint64_t wake_us) {
  const uint64_t now = MonotonicUs();
  if (wake_us <= now) return;
  const uint64_t wait = wake_us - now;
  timespec ts{static_cast<time_t>(wait / 1'000'000u), static_cast<long>(wait % 1'000'000u) * 1000};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

void FillReport(ZvSlReflexFrameReport& report, const MarkerFrame& frame) {
  report.frame_id = frame.frame_id;
  report.sim_start_time = frame.at[0];
  report.sim_end_time = frame.at[1];
  report.render_submit_start_time = frame.at[2];
  report.render_submit_end_time = frame.at[3];
  report.present_start_time = frame.at[4];
  report.present_end_time = frame.at[5];
}

// A configured report: {"frameId", "simStart", "simEnd", "renderSubmitStart",
// "renderSubmitEnd", "presentStart", "presentEnd", "gpuRenderStart", "gpuRenderEnd",
// "gpuActiveRenderUs", "gpuFrameUs"}; members not given stay 0.
void FillReport(ZvSlReflexFrameReport& report, const nlohmann::json& given) {
  const auto u64 = [&](const char* key) { return given.value(key, uint64_t{0}); };
  report.frame_id = u64("frameId");
  report.sim_start_time = u64("simStart");
  report.sim_end_time = u64("simEnd");
  report.render_submit_start_time = u64("renderSubmitStart");
  report.render_submit_end_time = u64("renderSubmitEnd");
  report.present_start_time = u64("presentStart");
  report.present_end_time = u64("presentEnd");
  report.gpu_render_start_time = u64("gpuRenderStart");
  report.gpu_render_end_time = u64("gpuRenderEnd");
  report.gpu_active_render_time_us = static_cast<uint32_t>(u64("gpuActiveRenderUs"));
  report.gpu_frame_time_us = static_cast<uint32_t>(u64("gpuFrameUs"));
}

ZvSlResult ReflexSetOptions(const ZvSlReflexOptions* options) {
  if (options == nullptr) return 25;  // eErrorInvalidParameter
  const ZvSlResult result = Sl().Call(
      "slReflexSetOptions", {{"mode", Num(options->mode)},
                             {"limit", Num(options->frame_limit_us)},
                             {"markers", options->use_markers_to_optimize ? "1" : "0"},
                             {"version", Num(options->base.version)}});
  if (result == 0) {
    std::lock_guard lock(Reflex().mutex);
    Reflex().mode = options->mode;
    Reflex().frame_limit_us = options->frame_limit_us;
  }
  return result;
}

ZvSlResult ReflexSleep(const ZvSlFrameToken* token) {
  const ZvSlResult result = Sl().Call("slReflexSleep", {{"token", zstandin::Hex(token)}});
  const auto& fixed = Sl().Setting("reflexSleepUs");
  if (fixed.is_number_unsigned()) {
    SleepUntilUs(MonotonicUs() + fixed.get<uint64_t>());
    return result;
  }
  uint64_t wake = 0;
  {
    std::lock_guard lock(Reflex().mutex);
    ReflexStandin& reflex = Reflex();
    if (reflex.frame_limit_us == 0) return result;
    const uint64_t now = MonotonicUs();
    // A frame that comes later than its slot starts a new grid instead of sleeping a negative time.
    wake = std::max(reflex.last_wake_us + reflex.frame_limit_us, now);
    reflex.last_wake_us = wake;
  }
  SleepUntilUs(wake);
  return result;
}

ZvSlResult ReflexGetState(ZvSlReflexState* state) {
  const ZvSlResult result = Sl().Call("slReflexGetState");
  if (state == nullptr || result != 0) return result;
  state->low_latency_available = LowLatencyAvailable();
  const auto& given = Sl().Setting("reflexReports");
  if (given.is_array()) {
    state->latency_report_available = true;
    for (size_t i = 0; i < given.size() && i < 64; ++i) FillReport(state->frame_report[i], given[i]);
    return result;
  }
  std::lock_guard lock(Reflex().mutex);
  const auto& frames = Reflex().frames;
  state->latency_report_available = !frames.empty();
  for (size_t i = 0; i < frames.size() && i < 64; ++i) FillReport(state->frame_report[i], frames[i]);
  return result;
}

ZvSlResult PclSetMarker(uint32_t marker, const ZvSlFrameToken* token) {
  const uint64_t now = MonotonicUs();
  const ZvSlResult result =
      Sl().Call("slPCLSetMarker", {{"marker", Num(marker)}, {"token", zstandin::Hex(token)}});
  if (marker > 5 || token == nullptr) return result;
  std::lock_guard lock(Reflex().mutex);
  auto& frames = Reflex().frames;
  auto it = std::find_if(frames.begin(), frames.end(),
                         [token](const MarkerFrame& f) { return f.token == token; });
  if (it == frames.end()) {
    if (frames.size() == 64) frames.pop_front();
    frames.push_back(MarkerFrame{token, ++Reflex().frames_seen, {}});
    it = frames.end() - 1;
  }
  it->at[marker] = now;
  return result;
}

}  // namespace

// The Reflex and PCL functions that slGetFeatureFunction hands out by name; null for others.
void* ReflexFeatureFunction(ZvSlFeature feature, const char* name) {
  if (name == nullptr) return nullptr;
  const std::string_view n(name);
  if (feature == ZV_SL_FEATURE_REFLEX) {
    if (n == "slReflexSetOptions") return reinterpret_cast<void*>(&ReflexSetOptions);
    if (n == "slReflexSleep") return reinterpret_cast<void*>(&ReflexSleep);
    if (n == "slReflexGetState") return reinterpret_cast<void*>(&ReflexGetState);
  }
  if (feature == ZV_SL_FEATURE_PCL && n == "slPCLSetMarker") {
    return reinterpret_cast<void*>(&PclSetMarker);
  }
  return nullptr;
}
