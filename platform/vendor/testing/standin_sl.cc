// Stand-in for libsl.interposer.so (not Streamline): every export the host resolves, with simple
// real behaviour and a call log. Behaviour keys besides "results":
//   "features": the feature ids whose plug-ins are present (all when absent); only these hand
//     out their functions through slGetFeatureFunction
//   "proxy": false makes slUpgradeInterface give the same object back; otherwise a present target
//     comes back wrapped in a forwarding proxy that logs its presents ("proxy.Present")
//   "log_messages": [{"type": <n>, "text": "<text>" | "bytes": [<byte>...]}...], sent to the log
//     callback by a thread of the library's own during slInit
//   "reflexSleepUs", "lowLatencyAvailable", "reflexReports": Reflex (its section below)
// Frame tokens are distinct objects, numbered from 1 in the log ("token=<n>").
#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>

#include "platform/vendor/abi/zv_present.h"
#include "platform/vendor/abi/zv_streamline.h"
#include "platform/vendor/present/testing/counting_proxy.h"
#include "platform/vendor/testing/standin_runtime.h"
#include "platform/vendor/testing/standin_upscale.h"

// The host holds pointers to these. The id is the number shown in the log, while frame is the
// index the host asked for, or 0 when it gave none.
struct ZvSlFrameToken {
  uint64_t id = 0;
  uint32_t frame = 0;
};

namespace {

// Built on first use, because Loaded reaches it while the library is still being loaded, when
// objects at namespace scope may not be constructed yet.
zstandin::Standin& Sl() {
  static zstandin::Standin standin("ZANTREL_STANDIN_SL");
  return standin;
}

// Runs when the library is loaded, before the host can call an export. It uses Log rather than
// Call, so it neither reads the behaviour file nor counts as a call.
__attribute__((constructor)) void Loaded() { Sl().Log("load", {{"library", "sl"}}); }

std::string Num(uint64_t v) { return std::to_string(v); }

std::string Float(double value) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", value);
  return buf;
}

// The behaviour's "features" (an array of feature ids) lists what is present; without it, every
// feature is.
bool FeaturePresent(ZvSlFeature feature) {
  // An empty array means that no feature is present, unlike a missing one. Entries that are not
  // unsigned numbers are passed over.
  const auto& features = Sl().Setting("features");
  if (!features.is_array()) return true;
  for (const auto& id : features) {
    if (id.is_number_unsigned() && id.get<uint32_t>() == feature) return true;
  }
  return false;
}

constexpr ZvSlResult kFeatureMissing = 31;
constexpr ZvSlResult kFeatureNotSupported = 32;
constexpr ZvSlResult kInvalidParameter = 25;

// Plain UTF-8 of the host's UTF-16 text (the stand-in's log is UTF-8); "none" for null.
std::string Utf8Of(const ZvWideChar* text) {
  if (text == nullptr) return "none";
  std::string out;
  for (; *text != 0; ++text) {
    char32_t c = *text;
    // Joins a surrogate pair into one code point: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
    // 0x1F600, written below as F0 9F 98 80. Looking at text[1] stays inside the string, since the
    // terminating 0 fails the range test.
    if (c >= 0xD800 && c < 0xDC00 && text[1] >= 0xDC00 && text[1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[1] - 0xDC00);
      ++text;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// ---- library state -----------------------------------------------------------------------

struct State {
  // Held around each access to the members below. A token's fields do not change once it is
  // stored, so TokenText reads them through the pointer without the mutex.
  std::mutex mutex;
  ZvSlLogCallback log = nullptr;
  // Tokens live as long as the library: the host may hold any of them.
  std::deque<ZvSlFrameToken> tokens;
  std::map<uint32_t, ZvSlConstants> constants;  // the last constants of each viewport
  std::map<uint32_t, ZvSlDlssOptions> dlss_options;
  std::map<uint32_t, ZvSlDlssdOptions> dlssd_options;
};

State& Lib() {
  static State state;
  return state;
}

std::string TokenText(const ZvSlFrameToken* token) {
  return token != nullptr ? Num(token->id) : std::string("none");
}

// Sends the configured messages from a thread of the library's own, as Streamline does.
void SendLogMessages(ZvSlLogCallback callback) {
  const auto& messages = Sl().Setting("log_messages");
  if (callback == nullptr || !messages.is_array()) return;
  std::vector<std::pair<uint32_t, std::string>> queued;
  for (const auto& m : messages) {
    if (!m.is_object()) continue;
    std::string text;
    // "bytes" wins over "text" and can carry sequences that a JSON string cannot, such as invalid
    // UTF-8. An entry with neither still sends an empty message, and a missing "type" counts as 1.
    if (m.contains("bytes") && m["bytes"].is_array()) {
      for (const auto& b : m["bytes"]) text += static_cast<char>(b.get<uint8_t>());
    } else if (m.contains("text") && m["text"].is_string()) {
      text = m["text"].get<std::string>();
    }
    queued.emplace_back(m.value("type", 1u), std::move(text));
  }
  std::thread sender([callback, queued] {
    pthread_setname_np(pthread_self(), "sl-log");
    for (const auto& [type, text] : queued) callback(type, text.c_str());
  });
  sender.join();
}

// How much smaller than the output each DLSS mode renders (1 performance, 2 balanced, 3
// quality, 4 ultra performance, 5 ultra quality, 6 DLAA).
double RatioOf(uint32_t mode) {
  switch (mode) {
    case 1: return 2.0;
    case 2: return 1.7;
    case 3: return 1.5;
    case 4: return 3.0;
    case 5: return 1.3;
    // Mode 6 lands here together with values not listed, so they render at the output size.
    default: return 1.0;
  }
}

// The mode moves only the optimal size; the range runs from a third of the output up to the full
// output. For 1920x1080 in mode 2, 1920 / 1.7 = 1129.4 and 1080 / 1.7 = 635.3 give 1129x635, with
// a minimum of 640x360. Mode 4 makes the optimal size equal to the minimum.
void FillOptimal(uint32_t mode, uint32_t width, uint32_t height, float sharpness,
                 ZvSlOptimalSettings* settings) {
  const double ratio = RatioOf(mode);
  settings->optimal_render_width = static_cast<uint32_t>(std::lround(width / ratio));
  settings->optimal_render_height = static_cast<uint32_t>(std::lround(height / ratio));
  settings->optimal_sharpness = sharpness;
  settings->render_width_min = static_cast<uint32_t>(std::lround(width / 3.0));
  settings->render_height_min = static_cast<uint32_t>(std::lround(height / 3.0));
  settings->render_width_max = width;
  settings->render_height_max = height;
}

// ---- DLSS and DLSS-RR ----------------------------------------------------------------------

ZvSlResult DlssGetOptimalSettings(const ZvSlDlssOptions* options, ZvSlOptimalSettings* settings) {
  // Both structs are read for the log before the result is known, so both pointers must be valid
  // even when a failure is configured. On a nonzero result the settings stay as the host passed
  // them.
  const ZvSlResult r = Sl().Call(
      "slDLSSGetOptimalSettings",
      {{"version", Num(options->base.version)}, {"mode", Num(options->mode)},
       {"output", Num(options->output_width) + "x" + Num(options->output_height)},
       {"hdr", Num(options->color_buffers_hdr)}, {"pre_exposure", Float(options->pre_exposure)},
       {"settings_version", Num(settings->base.version)}});
  if (r == 0) {
    FillOptimal(options->mode, options->output_width, options->output_height, options->sharpness,
                settings);
  }
  return r;
}
ZvSlResult DlssSetOptions(const ZvSlViewportHandle* viewport, const ZvSlDlssOptions* options) {
  const ZvSlResult r = Sl().Call(
      "slDLSSSetOptions",
      {{"viewport", Num(viewport->viewport)}, {"mode", Num(options->mode)},
       {"output", Num(options->output_width) + "x" + Num(options->output_height)}});
  if (r == 0) {
    // Stores a copy, so the host's struct need not outlive the call. DlssGetState later works out
    // its memory figure from it; options refused with a nonzero result leave the earlier ones in
    // place.
    std::lock_guard lock(Lib().mutex);
    Lib().dlss_options[viewport->viewport] = *options;
  }
  return r;
}
ZvSlResult DlssGetState(const ZvSlViewportHandle* viewport, ZvSlDlssState* state) {
  const ZvSlResult r = Sl().Call("slDLSSGetState", {{"viewport", Num(viewport->viewport)}});
  if (r != 0) return r;
  std::lock_guard lock(Lib().mutex);
  // A viewport without accepted options reports 0 bytes. Otherwise the figure is 8 bytes a pixel:
  // 3840x2160 gives 66,355,200. Widening the first factor keeps the whole product in 64 bits;
  // 32768x16384 would already wrap to 0 in 32.
  auto it = Lib().dlss_options.find(viewport->viewport);
  // One RGBA16F history of the output size.
  state->estimated_vram_bytes =
      it == Lib().dlss_options.end()
          ? 0
          : uint64_t{it->second.output_width} * it->second.output_height * 8;
  state->status = 0;
  return r;
}
ZvSlResult DlssdGetOptimalSettings(const ZvSlDlssdOptions* options,
                                   ZvSlOptimalSettings* settings) {
  // The "identity" entry samples one element of each matrix, the first of world_to_camera_view and
  // the last of camera_view_to_world. Matrices left at zero are therefore logged as "no".
  const ZvSlResult r = Sl().Call(
      "slDLSSDGetOptimalSettings",
      {{"version", Num(options->base.version)}, {"mode", Num(options->mode)},
       {"output", Num(options->output_width) + "x" + Num(options->output_height)},
       {"hdr", Num(options->color_buffers_hdr)},
       {"normal_roughness", Num(options->normal_roughness_mode)},
       {"identity", options->world_to_camera_view[0] == 1.0f &&
                            options->camera_view_to_world[15] == 1.0f
                        ? "yes"
                        : "no"}});
  if (r == 0) {
    FillOptimal(options->mode, options->output_width, options->output_height, options->sharpness,
                settings);
  }
  return r;
}
ZvSlResult DlssdSetOptions(const ZvSlViewportHandle* viewport, const ZvSlDlssdOptions* options) {
  const ZvSlResult r = Sl().Call(
      "slDLSSDSetOptions",
      {{"viewport", Num(viewport->viewport)}, {"mode", Num(options->mode)},
       {"output", Num(options->output_width) + "x" + Num(options->output_height)}});
  if (r == 0) {
    // Kept in a map of its own, so one viewport can hold options for both features, and freeing
    // one feature leaves the other's options alone.
    std::lock_guard lock(Lib().mutex);
    Lib().dlssd_options[viewport->viewport] = *options;
  }
  return r;
}
ZvSlResult DlssdGetState(const ZvSlViewportHandle* viewport, ZvSlDlssState* state) {
  const ZvSlResult r = Sl().Call("slDLSSDGetState", {{"viewport", Num(viewport->viewport)}});
  if (r != 0) return r;
  std::lock_guard lock(Lib().mutex);
  auto it = Lib().dlssd_options.find(viewport->viewport);
  state->estimated_vram_bytes =
      it == Lib().dlssd_options.end()
          ? 0
          : uint64_t{it->second.output_width} * it->second.output_height * 8;
  state->status = 0;
  return r;
}

// The pointer is untyped, so nothing checks its signature: the host has to cast it back to the
// type that belongs to the name. A row must pair each name with the function of that signature.
struct FeatureFunction {
  ZvSlFeature feature;
  const char* name;
  void* function;
};

template <typename Fn>
void* Address(Fn* function) {
  return reinterpret_cast<void*>(function);
}

const FeatureFunction kUpscaleFunctions[] = {
    {ZV_SL_FEATURE_DLSS, "slDLSSGetOptimalSettings", Address(&DlssGetOptimalSettings)},
    {ZV_SL_FEATURE_DLSS, "slDLSSSetOptions", Address(&DlssSetOptions)},
    {ZV_SL_FEATURE_DLSS, "slDLSSGetState", Address(&DlssGetState)},
    {ZV_SL_FEATURE_DLSS_RR, "slDLSSDGetOptimalSettings", Address(&DlssdGetOptimalSettings)},
    {ZV_SL_FEATURE_DLSS_RR, "slDLSSDSetOptions", Address(&DlssdSetOptions)},
    {ZV_SL_FEATURE_DLSS_RR, "slDLSSDGetState", Address(&DlssdGetState)},
};

// Reflex's and PCL's functions, in their section below.
std::span<const FeatureFunction> ReflexFunctions();

// Feature and name must both match: "slDLSSGetState" asked for under ZV_SL_FEATURE_DLSS_RR finds
// nothing. The name must not come from a null pointer, which slGetFeatureFunction checks before
// calling.
void* FindFeatureFunction(ZvSlFeature feature, std::string_view name) {
  for (const FeatureFunction& f : kUpscaleFunctions) {
    if (f.feature == feature && name == f.name) return f.function;
  }
  // Reached through a function declared above, because the table itself can only be written after
  // the Reflex functions it points to.
  for (const FeatureFunction& f : ReflexFunctions()) {
    if (f.feature == feature && name == f.name) return f.function;
  }
  return nullptr;
}

// ---- the interposer's proxies --------------------------------------------------------------

ZvPresentTarget* ProxyOf(ZvPresentTarget* target) {
  // The observer logs with Log, not Call, so forwarded calls have no configured result and leave
  // the call counts alone. It puts "proxy." before the name it is given, so "Present" becomes
  // "proxy.Present".
  auto counts = std::make_shared<zvendor::testing::ProxyCounts>();
  counts->observe = [](std::string_view call) { Sl().Log("proxy." + std::string(call)); };
  return zvendor::testing::MakeCountingProxy(target, std::move(counts));
}

}  // namespace

ZANTREL_STANDIN_EXPORT ZvSlResult slInit(const ZvSlPreferences* p, uint64_t sdk_version) {
  // Without preferences there is no callback to send messages to and nothing more to log, but the
  // call still counts and takes its configured result.
  if (p == nullptr) return Sl().Call("slInit", {{"sdk_version", Num(sdk_version)}});
  std::string features;
  for (uint32_t i = 0; i < p->feature_count; ++i) {
    // The separator goes before each id but the first, so ids 0 and 3 give "0,3". The plug-in
    // paths below are joined the same way with ";".
    features += (i > 0 ? "," : "") + Num(p->features[i]);
  }
  std::string plugins;
  for (uint32_t i = 0; i < p->plugin_path_count; ++i) {
    plugins += (i > 0 ? ";" : "") + Utf8Of(p->plugin_paths[i]);
  }
  const ZvSlResult r = Sl().Call(
      "slInit",
      {{"sdk_version", Num(sdk_version)},
       {"type", Num(p->base.type_id)},
       {"version", Num(p->base.version)},
       {"console", Num(p->show_console)},
       {"level", Num(p->log_level)},
       {"plugins", plugins},
       {"folder", Utf8Of(p->log_folder)},
       {"allocate", p->allocate_callback == nullptr && p->release_callback == nullptr ? "none"
                                                                                      : "given"},
       {"log", p->log_callback != nullptr ? "yes" : "no"},
       {"flags", Num(p->flags)},
       {"features", features},
       {"app", Num(p->application_id)},
       {"engine_type", Num(p->engine_type)},
       {"engine", p->engine_version != nullptr ? p->engine_version : "none"},
       {"project", p->project_id != nullptr ? p->project_id : "none"},
       {"api", Num(p->render_api)}});
  {
    std::lock_guard lock(Lib().mutex);
    Lib().log = p->log_callback;
  }
  // Sent whatever the result is, so a host can be tested on messages that come with a failed
  // start. The mutex was released above, which lets the callback call back into this library
  // without blocking on it.
  SendLogMessages(p->log_callback);
  return r;
}
ZANTREL_STANDIN_EXPORT ZvSlResult slShutdown() { return Sl().Call("slShutdown"); }
ZANTREL_STANDIN_EXPORT ZvSlResult slIsFeatureSupported(ZvSlFeature feature,
                                                       const ZvSlAdapterInfo* info) {
  const ZvSlResult result = Sl().Call("slIsFeatureSupported", {{"feature", Num(feature)}});
  // A configured failure wins. The "features" list matters only when the result is 0, and the call
  // has been logged and counted by then.
  return result == 0 && !FeaturePresent(feature) ? kFeatureNotSupported : result;
}
ZANTREL_STANDIN_EXPORT ZvSlResult slIsFeatureLoaded(ZvSlFeature feature, bool* loaded) {
  // Written before the result is looked up and independent of it, so the flag is filled in even
  // when the call is set to fail.
  if (loaded != nullptr) *loaded = FeaturePresent(feature);
  return Sl().Call("slIsFeatureLoaded", {{"feature", Num(feature)}});
}
ZANTREL_STANDIN_EXPORT ZvSlResult slSetD3DDevice(const ZvDevice* device) {
  return Sl().Call(
      "slSetD3DDevice",
      {{"device", zstandin::Hex(device ? device->device : nullptr)},
       {"backend", Num(device ? device->adapter.backend_type : 0)},
       {"vendor", Num(device ? device->adapter.vendor_id : 0)},
       {"queue", device != nullptr && device->queue != nullptr ? "yes" : "no"}});
}
ZANTREL_STANDIN_EXPORT ZvSlResult slUpgradeInterface(void** interface_object) {
  auto* object = interface_object != nullptr ? static_cast<ZvInterface*>(*interface_object)
                                             : nullptr;
  // The kind is read from the object's own table. An object that is not a present target is logged
  // as "factory" and comes back as it was.
  const bool target =
      object != nullptr && object->table->interface_id == ZV_INTERFACE_PRESENT_TARGET;
  // Setting returns null when "proxy" is absent, and null differs from false, so wrapping is the
  // default.
  const bool proxy = target && Sl().Setting("proxy") != false;
  const ZvSlResult r = Sl().Call(
      "slUpgradeInterface",
      {{"interface", object == nullptr ? std::string("none")
                     : target          ? std::string("target")
                                       : std::string("factory")},
       {"proxy", proxy ? "yes" : "no"}});
  // On a failure, or without a proxy, the host's pointer stays as it was, and so does the
  // reference it holds.
  if (r != 0 || !proxy) return r;
  // The proxy takes over the reference the host handed in.
  *interface_object = ProxyOf(static_cast<ZvPresentTarget*>(*interface_object));
  return r;
}
ZANTREL_STANDIN_EXPORT ZvSlResult slGetFeatureFunction(ZvSlFeature feature, const char* name,
                                                       void** function) {
  // Cleared first, so each failing return below leaves null rather than a stale address.
  if (function != nullptr) *function = nullptr;
  ZvSlResult r = Sl().Call("slGetFeatureFunction",
                           {{"feature", Num(feature)}, {"name", name ? name : ""}});
  if (r != 0) return r;
  void* found = name != nullptr ? FindFeatureFunction(feature, name) : nullptr;
  // An unknown name and a feature that is not present give the same answer. The function is handed
  // out only after both checks.
  if (found == nullptr || !FeaturePresent(feature)) return kFeatureMissing;
  if (function != nullptr) *function = found;
  return r;
}
ZANTREL_STANDIN_EXPORT ZvSlResult slGetNewFrameToken(ZvSlFrameToken** token,
                                                     const uint32_t* frame_index) {
  const uint32_t frame = frame_index != nullptr ? *frame_index : 0;
  ZvSlFrameToken* made = nullptr;
  {
    std::lock_guard lock(Lib().mutex);
    // The size is taken before the push, so the first token gets id 1. A deque keeps its elements
    // in place when it grows at the end, so pointers handed out earlier stay valid; a vector could
    // move them.
    Lib().tokens.push_back({Lib().tokens.size() + 1, frame});
    made = &Lib().tokens.back();
  }
  // The token is made before this call so that the log can name it. A call set to fail therefore
  // still uses up a number: if the first one fails, the next token is 2.
  const ZvSlResult r =
      Sl().Call("slGetNewFrameToken", {{"frame", Num(frame)}, {"token", TokenText(made)}});
  if (token != nullptr) *token = r == 0 ? made : nullptr;
  return r;
}
ZANTREL_STANDIN_EXPORT ZvSlResult slSetConstants(const ZvSlConstants* constants,
                                                 const ZvSlFrameToken* token,
                                                 const ZvSlViewportHandle* viewport) {
  // A missing viewport counts as viewport 0, here and in slFreeResources.
  const uint32_t id = viewport ? viewport->viewport : 0;
  const ZvSlResult r = Sl().Call(
      "slSetConstants",
      {{"viewport", Num(id)}, {"token", TokenText(token)},
       {"jitter", constants != nullptr ? Float(constants->jitter_offset[0]) + "," +
                                             Float(constants->jitter_offset[1])
                                       : std::string("none")}});
  // Only constants that were accepted replace the earlier ones. They are copied and filed by
  // viewport, not by token, so slEvaluateFeature uses the latest set for its viewport whichever
  // frame it belongs to.
  if (r == 0 && constants != nullptr) {
    std::lock_guard lock(Lib().mutex);
    Lib().constants[id] = *constants;
  }
  return r;
}
ZANTREL_STANDIN_EXPORT ZvSlResult slEvaluateFeature(ZvSlFeature feature,
                                                    const ZvSlFrameToken* token,
                                                    const ZvSlBase* const* inputs,
                                                    uint32_t input_count,
                                                    const ZvCommandList* command_list) {
  // What the host passed: the viewport handle first, then the tags by buffer type.
  std::string order;
  const ZvSlViewportHandle* viewport = nullptr;
  const ZvSlResourceTag* color = nullptr;
  const ZvSlResourceTag* output = nullptr;
  // The type_id in each input's base decides which struct it is cast to. A viewport handle
  // followed by tags of types 3 and 4 gives "viewport,3,4", and an unknown struct shows as "?".
  // The first viewport handle counts, but for the tags the last of a type does.
  for (uint32_t i = 0; i < input_count; ++i) {
    const ZvSlBase* input = inputs[i];
    if (!order.empty()) order += ",";
    if (input->type_id == ZV_SL_VIEWPORT_HANDLE) {
      order += "viewport";
      if (viewport == nullptr) viewport = reinterpret_cast<const ZvSlViewportHandle*>(input);
    } else if (input->type_id == ZV_SL_RESOURCE_TAG) {
      const auto* tag = reinterpret_cast<const ZvSlResourceTag*>(input);
      order += Num(tag->type);
      if (tag->type == 3) color = tag;
      if (tag->type == 4) output = tag;
    } else {
      order += "?";
    }
  }
  const uint32_t id = viewport != nullptr ? viewport->viewport : 0;
  ZvSlResult r = Sl().Call("slEvaluateFeature",
                           {{"feature", Num(feature)}, {"token", TokenText(token)},
                            {"viewport", viewport != nullptr ? Num(id) : std::string("none")},
                            {"inputs", order}});
  // A configured failure returns before anything is recorded on the command list.
  if (r != 0) return r;
  // Other features are logged and succeed without drawing, so their inputs are not checked.
  if (feature != ZV_SL_FEATURE_DLSS && feature != ZV_SL_FEATURE_DLSS_RR) return r;
  // Checked after the call is logged, so a call with missing inputs still shows up in the log with
  // what it did pass.
  if (command_list == nullptr || viewport == nullptr || color == nullptr || output == nullptr ||
      color->resource == nullptr || output->resource == nullptr) {
    return kInvalidParameter;
  }
  float jitter[2] = {0.0f, 0.0f};
  {
    // Copies the jitter under the mutex so that the recording below runs without it. A viewport
    // with no constants upscales with zero jitter.
    std::lock_guard lock(Lib().mutex);
    auto it = Lib().constants.find(id);
    if (it != Lib().constants.end()) {
      jitter[0] = it->second.jitter_offset[0];
      jitter[1] = it->second.jitter_offset[1];
    }
  }
  // The input size is that of the whole colour texture; the render size in the stored options
  // plays no part.
  WGPUTexture in = color->resource->native;
  zstandin::RecordUpscale(command_list->device, command_list->encoder, in,
                          output->resource->native, wgpuTextureGetWidth(in),
                          wgpuTextureGetHeight(in), jitter[0], jitter[1]);
  return r;
}
ZANTREL_STANDIN_EXPORT ZvSlResult slFreeResources(ZvSlFeature feature,
                                                  const ZvSlViewportHandle* viewport) {
  const uint32_t id = viewport ? viewport->viewport : 0;
  {
    // The state goes before the result is looked up, so it is dropped even when the call is set to
    // fail. The constants go for any feature, the options only for the one named; erasing an id
    // that is not there does nothing.
    std::lock_guard lock(Lib().mutex);
    Lib().constants.erase(id);
    if (feature == ZV_SL_FEATURE_DLSS) Lib().dlss_options.erase(id);
    if (feature == ZV_SL_FEATURE_DLSS_RR) Lib().dlssd_options.erase(id);
  }
  return Sl().Call("slFreeResources", {{"feature", Num(feature)}, {"viewport", Num(id)}});
}
#ifndef ZANTREL_STANDIN_OMIT_LAST
// Left out when ZANTREL_STANDIN_OMIT_LAST is defined, which gives a library without this one
// export.
ZANTREL_STANDIN_EXPORT ZvSlResult slGetFeatureVersion(ZvSlFeature feature,
                                                      ZvSlFeatureVersion* version) {
  const ZvSlResult r = Sl().Call("slGetFeatureVersion", {{"feature", Num(feature)},
                                                         {"version", Num(version->base.version)}});
  if (r == 0 && version != nullptr) {
    version->sl = {2, 14, 1};
    // The last number is the feature id, so the answers for two features can be told apart.
    version->ngx = {3, 10, feature};
  }
  return r;
}
#endif

// ---- Reflex and PC-latency markers ---------------------------------------------------------
// The sleep paces frames to the frame limit of the last options (or sleeps "reflexSleepUs" when
// the behaviour gives it); the state reports the markers received, per frame token, in
// monotonic microseconds, unless the behaviour's "reflexReports" gives the reports. Low latency
// is available unless "lowLatencyAvailable" is false.
namespace {

// Markers and sleeps share this clock, so their times can be compared, and setting the wall clock
// does not shift them. 3 s and 2,500,000 ns give 3,002,500.
uint64_t MonotonicUs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1'000'000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

// Frames are matched by the address of the token, not by frame_id, so two tokens made for the same
// frame index stay separate. The addresses are not reused, since tokens are not freed while the
// library lives.
struct MarkerFrame {
  const ZvSlFrameToken* token = nullptr;
  uint64_t frame_id = 0;  // the token's frame index
  std::array<uint64_t, 6> at{};  // markers 0 to 5; 0 = not received
};

struct ReflexStandin {
  std::mutex mutex;
  uint32_t mode = 0;                   // guarded by mutex
  uint32_t frame_limit_us = 0;         // guarded by mutex
  uint64_t last_wake_us = 0;           // guarded by mutex; end of the last paced sleep
  std::deque<MarkerFrame> frames;      // guarded by mutex; the newest 64 frames with markers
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
  // A time already past returns at once; it also keeps the unsigned subtraction below from
  // wrapping.
  if (wake_us <= now) return;
  const uint64_t wait = wake_us - now;
  timespec ts{static_cast<time_t>(wait / 1'000'000u), static_cast<long>(wait % 1'000'000u) * 1000};
  // A signal ends nanosleep early and leaves the remaining time in ts, so the loop goes on with
  // the rest instead of starting the full wait again.
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

// Index n holds marker n, and a marker not yet received reports 0. The render queue and GPU
// members are not written, so they keep what the host put there.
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
// "renderSubmitEnd", "presentStart", "presentEnd", "osRenderQueueStart", "osRenderQueueEnd",
// "gpuRenderStart", "gpuRenderEnd", "gpuActiveRenderUs", "gpuFrameUs"}; members not given stay 0.
void FillReport(ZvSlReflexFrameReport& report, const nlohmann::json& given) {
  // The entry must be a JSON object, since value throws on other types.
  const auto u64 = [&](const char* key) { return given.value(key, uint64_t{0}); };
  report.frame_id = u64("frameId");
  report.sim_start_time = u64("simStart");
  report.sim_end_time = u64("simEnd");
  report.render_submit_start_time = u64("renderSubmitStart");
  report.render_submit_end_time = u64("renderSubmitEnd");
  report.present_start_time = u64("presentStart");
  report.present_end_time = u64("presentEnd");
  report.os_render_queue_start_time = u64("osRenderQueueStart");
  report.os_render_queue_end_time = u64("osRenderQueueEnd");
  report.gpu_render_start_time = u64("gpuRenderStart");
  report.gpu_render_end_time = u64("gpuRenderEnd");
  report.gpu_active_render_time_us = static_cast<uint32_t>(u64("gpuActiveRenderUs"));
  report.gpu_frame_time_us = static_cast<uint32_t>(u64("gpuFrameUs"));
}

ZvSlResult ReflexSetOptions(const ZvSlReflexOptions* options) {
  // Returns before Call, so a null argument is neither logged nor counted and uses up no entry of
  // a configured result list.
  if (options == nullptr) return kInvalidParameter;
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
  // Logged before the wait, so the line marks the start of the sleep. The configured result does
  // not stop the pacing below; it is only handed back at the end.
  const ZvSlResult result = Sl().Call("slReflexSleep", {{"token", TokenText(token)}});
  const auto& fixed = Sl().Setting("reflexSleepUs");
  // A fixed sleep bypasses the frame limit and leaves last_wake_us as it was.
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
    // Stored before the sleep, which runs after the mutex is released. Markers and new options are
    // then not held up by a sleeping thread, and a second sleeper gets the slot after this one.
    reflex.last_wake_us = wake;
  }
  SleepUntilUs(wake);
  return result;
}

ZvSlResult ReflexGetState(ZvSlReflexState* state) {
  if (state == nullptr) return kInvalidParameter;
  const ZvSlResult result =
      Sl().Call("slReflexGetState", {{"version", Num(state->base.version)},
                                     {"report_version", Num(state->frame_report[0].base.version)}});
  if (result != 0) return result;
  state->low_latency_available = LowLatencyAvailable();
  const auto& given = Sl().Setting("reflexReports");
  if (given.is_array()) {
    state->latency_report_available = true;
    // Configured reports replace the recorded markers altogether. At most 64 are used, and report
    // slots past the last entry are not written.
    for (size_t i = 0; i < given.size() && i < 64; ++i) FillReport(state->frame_report[i], given[i]);
    return result;
  }
  std::lock_guard lock(Reflex().mutex);
  const auto& frames = Reflex().frames;
  state->latency_report_available = !frames.empty();
  // The frames are in the order of their first marker, so slot 0 holds the oldest one kept.
  for (size_t i = 0; i < frames.size() && i < 64; ++i) FillReport(state->frame_report[i], frames[i]);
  return result;
}

ZvSlResult PclSetMarker(uint32_t marker, const ZvSlFrameToken* token) {
  // Taken before the call is logged, so the time spent writing to the file does not delay the
  // marker.
  const uint64_t now = MonotonicUs();
  const ZvSlResult result =
      Sl().Call("slPCLSetMarker", {{"marker", Num(marker)}, {"token", TokenText(token)}});
  // Markers above 5 have no slot in MarkerFrame, and without a token there is no frame to file
  // them under. Such calls are logged and nothing more.
  if (marker > 5 || token == nullptr) return result;
  std::lock_guard lock(Reflex().mutex);
  auto& frames = Reflex().frames;
  auto it = std::find_if(frames.begin(), frames.end(),
                         [token](const MarkerFrame& f) { return f.token == token; });
  if (it == frames.end()) {
    // Makes room by dropping the oldest frame, so the list stays at 64. A late marker for a
    // dropped frame starts a new entry at the end, with its earlier times gone.
    if (frames.size() == 64) frames.pop_front();
    frames.push_back(MarkerFrame{token, token->frame, {}});
    // The push invalidates the iterator from the search, so it is taken again from the end.
    it = frames.end() - 1;
  }
  // The same marker sent twice for a token keeps the later time.
  it->at[marker] = now;
  return result;
}

const FeatureFunction kReflexFunctions[] = {
    {ZV_SL_FEATURE_REFLEX, "slReflexSetOptions", reinterpret_cast<void*>(&ReflexSetOptions)},
    {ZV_SL_FEATURE_REFLEX, "slReflexSleep", reinterpret_cast<void*>(&ReflexSleep)},
    {ZV_SL_FEATURE_REFLEX, "slReflexGetState", reinterpret_cast<void*>(&ReflexGetState)},
    {ZV_SL_FEATURE_PCL, "slPCLSetMarker", reinterpret_cast<void*>(&PclSetMarker)},
};

// The span refers to a table that lives as long as the library, so callers may keep it.
std::span<const FeatureFunction> ReflexFunctions() { return kReflexFunctions; }

}  // namespace
