/*
 * Loads the signed Streamline library, starts it, binds it to one device and turns its result
 * codes into the host's errors. Init resolves the exports and calls slInit; SetDevice then binds
 * the adapter and looks up the feature functions, which the DLSS calls and the Reflex code reach
 * through features(). SetConstants and Evaluate share the current frame token, so both describe
 * the same frame to the library. A missing feature shows as an empty function slot and is reported
 * when it is used, not when the device is bound.
 */
#include "host/src/upscale/streamline.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "base/utf8.h"
#include "host/src/process/panic.h"
#include "host/src/process/stderr_writer.h"
#include "host/src/upscale/messages.h"
#include "host/src/upscale/vendor_device.h"
#include "platform/vendor/vendor_library.h"
#include "platform/vendor/vendor_rows.h"

namespace zantrel_host {
namespace {

// The position in the table is the result code, so names must stay in the library's order: 0 is
// eOk and 14 is eErrorReflexAPI.
constexpr std::string_view kResultNames[] = {
    "eOk",
    "eErrorIO",
    "eErrorDriverOutOfDate",
    "eErrorOSOutOfDate",
    "eErrorOSDisabledHWS",
    "eErrorDeviceNotCreated",
    "eErrorNoSupportedAdapterFound",
    "eErrorAdapterNotSupported",
    "eErrorNoPlugins",
    "eErrorVulkanAPI",
    "eErrorDXGIAPI",
    "eErrorD3DAPI",
    "eErrorNRDAPI",
    "eErrorNVAPI",
    "eErrorReflexAPI",
    "eErrorNGXFailed",
    "eErrorJSONParsing",
    "eErrorMissingProxy",
    "eErrorMissingResourceState",
    "eErrorInvalidIntegration",
    "eErrorMissingInputParameter",
    "eErrorNotInitialized",
    "eErrorComputeFailed",
    "eErrorInitNotCalled",
    "eErrorExceptionHandler",
    "eErrorInvalidParameter",
    "eErrorMissingConstants",
    "eErrorDuplicatedConstants",
    "eErrorMissingOrInvalidAPI",
    "eErrorCommonConstantsMissing",
    "eErrorUnsupportedInterface",
    "eErrorFeatureMissing",
    "eErrorFeatureNotSupported",
    "eErrorFeatureMissingHooks",
    "eErrorFeatureFailedToLoad",
    "eErrorFeatureWrongPriority",
    "eErrorFeatureMissingDependency",
    "eErrorFeatureManagerInvalidState",
    "eErrorInvalidState",
    "eWarnOutOfVRAM",
    "?",
};
// Forty named codes and the closing "?". An entry added or lost by mistake would shift the names
// after it, and this stops the build.
static_assert(std::size(kResultNames) == 41);

// Written once by Init, before the library can call back; read from the library's threads.
std::atomic<bool> g_info_log{false};
std::atomic<bool> g_script_markers{false};

// The match is exact and case matters; an unset variable matches nothing, not even an empty value.
bool EnvIs(const char* name, std::string_view value) {
  const char* set = std::getenv(name);
  return set != nullptr && value == set;
}

// Paths are bytes here; the library takes UTF-16, so a byte that is not UTF-8 becomes U+FFFD.
std::u16string Utf16Of(std::string_view bytes) {
  // The decoding below reads continuation bytes without checking them, which relies on this step
  // having produced well-formed UTF-8.
  const std::string utf8 = zb::Utf8Lossy(bytes);
  std::u16string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    // The lead byte gives the length. For E2 82 AC the lead is below 0xF0, so 3 bytes: 0xE2 leaves
    // 0x02, then 0x82 makes it 0x82 and 0xAC makes it 0x20AC.
    const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    constexpr unsigned char kLeadBits[] = {0x7F, 0x1F, 0x0F, 0x07};
    char32_t code = lead & kLeadBits[length - 1];
    for (size_t k = 1; k < length; ++k) code = (code << 6) | (utf8[i + k] & 0x3F);
    i += length;
    // Codes past 0xFFFF need a surrogate pair. 0x1F600 less 0x10000 is 0xF600; its top bits, 0x3D,
    // give 0xD83D and its low ten, 0x200, give 0xDE00.
    if (code >= 0x10000) {
      code -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(code));
    }
  }
  return out;
}

zb::Error CallError(std::string_view call, ZvSlResult result) {
  return zb::MakeError(zb::ErrorKind::kUnavailable, SlCallError(call, result));
}

zb::Error NotLoaded(std::string_view text) {
  return zb::MakeError(zb::ErrorKind::kUnavailable, std::string(text));
}

ZvSlViewportHandle ViewportHandle(uint32_t viewport) {
  ZvSlViewportHandle handle{};
  // The structures passed to the library open with a base: the next pointer, the type tag and the
  // structure's version. The tag tells the library what it was given.
  handle.base = {nullptr, ZV_SL_VIEWPORT_HANDLE, 1};
  handle.viewport = viewport;
  return handle;
}

constexpr ZvSlFloat4x4 kIdentity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// Filled by position, so this order has to match the fields of SlOptimalSettings.
SlOptimalSettings SettingsOf(const ZvSlOptimalSettings& s) {
  return {s.optimal_render_width, s.optimal_render_height, s.optimal_sharpness,
          s.render_width_min,     s.render_height_min,     s.render_width_max,
          s.render_height_max};
}

ZvSlOptimalSettings EmptySettings() {
  ZvSlOptimalSettings settings{};
  settings.base = {nullptr, ZV_SL_DLSS_OPTIMAL_SETTINGS, 1};
  return settings;
}

template <typename Fn>
Fn As(void* symbol) {
  return reinterpret_cast<Fn>(symbol);
}

// The upper-cased text, ASCII letters only.
std::string Upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string VersionText(const ZvSlVersion& v) {
  return std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.build);
}

}  // namespace

std::string_view SlResultName(ZvSlResult result) {
  // Checked before indexing, so a negative code or one the table doesn't know, such as 40, yields
  // "?" and not a read outside it.
  if (result < 0 || result >= 40) return "?";
  return kResultNames[result];
}

std::string SlCallError(std::string_view call, ZvSlResult result) {
  return upscale_msg::SlCallFailed(call, SlResultName(result), result);
}

// Relaxed order is enough for both flags: each stands alone and no other data is published through
// it.
bool SlInfoLogEnabled() { return g_info_log.load(std::memory_order_relaxed); }
bool SlScriptMarkers() { return g_script_markers.load(std::memory_order_relaxed); }

// The library calls this from its own threads, with type 0 for information, 1 for warnings and 2
// for errors. Information is dropped unless verbose logging was asked for; an unknown type is
// still written, under "?". The text is made valid UTF-8 first, since the library may send any
// bytes.
void StreamlineLog(uint32_t type, const char* message) noexcept {
  if (message == nullptr) return;
  if (type == 0 && !SlInfoLogEnabled()) return;
  const std::string_view name = type == 0 ? "info" : type == 1 ? "warn" : type == 2 ? "error" : "?";
  WriteStderrRaw(upscale_msg::SlLogText(name, zb::Utf8Lossy(message)));
}

zb::Result<std::shared_ptr<Streamline>> Streamline::Init(const std::filesystem::path& exe_dir,
                                                         const zsig::TrustTable& trust) {
  // The variable is used in two ways. Any value, even an empty one, turns on the library's log
  // folder and verbose level below; just "verbose" also lets information lines through to stderr.
  const char* sl_log = std::getenv("ZANTREL_SL_LOG");
  g_info_log.store(EnvIs("ZANTREL_SL_LOG", "verbose"), std::memory_order_relaxed);
  g_script_markers.store(EnvIs("ZANTREL_REFLEX_JS_MARKERS", "1"), std::memory_order_relaxed);

  zvendor::VendorLibrary library;
  TRY_ASSIGN(library, zvendor::LoadVendorLibrary(zvendor::kStreamlineRow, exe_dir, trust));
  std::shared_ptr<Streamline> sl(new Streamline());
  const auto& e = library.exports;
  sl->module_ = library.module;
  // The indexes follow the export order of the Streamline row. If that order changes, these have
  // to change with it: the casts would accept a wrong function without complaint.
  sl->exports_.init = As<ZvSlInit>(e[0]);
  sl->exports_.shutdown = As<ZvSlShutdown>(e[1]);
  sl->exports_.is_feature_supported = As<ZvSlIsFeatureSupported>(e[2]);
  sl->exports_.is_feature_loaded = As<ZvSlIsFeatureLoaded>(e[3]);
  sl->exports_.set_device = As<ZvSlSetD3DDevice>(e[4]);
  sl->exports_.upgrade_interface = As<ZvSlUpgradeInterface>(e[5]);
  sl->exports_.get_feature_function = As<ZvSlGetFeatureFunction>(e[6]);
  sl->exports_.get_new_frame_token = As<ZvSlGetNewFrameToken>(e[7]);
  sl->exports_.set_constants = As<ZvSlSetConstants>(e[8]);
  sl->exports_.evaluate_feature = As<ZvSlEvaluateFeature>(e[9]);
  sl->exports_.free_resources = As<ZvSlFreeResources>(e[10]);
  sl->exports_.get_feature_version = As<ZvSlGetFeatureVersion>(e[11]);

  sl->features_list_ = {kSlFeatureDlss, kSlFeatureReflex, kSlFeaturePcl, kSlFeatureDlssG,
                        kSlFeatureDlssRr};
  // Kept in the object and not in locals, because the preferences hand the library bare pointers
  // to them. plugin_paths_ points into exe_dir_, so that string must not change afterwards.
  sl->exe_dir_ = Utf16Of(exe_dir.native());
  sl->plugin_paths_ = {sl->exe_dir_.c_str()};

  uint32_t level = kSlLogLevelDefault;
  if (sl_log != nullptr) {
    const std::filesystem::path folder = exe_dir / "sl-logs";
    // Failing to create the folder does not stop start-up; the error is dropped and the path is
    // passed on anyway.
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    sl->log_folder_ = Utf16Of(folder.native());
    level = kSlLogLevelVerbose;
  }

  ZvSlPreferences preferences{};
  preferences.base = {nullptr, ZV_SL_PREFERENCES, 1};
  preferences.show_console = false;
  preferences.log_level = level;
  preferences.plugin_paths = sl->plugin_paths_.data();
  preferences.plugin_path_count = static_cast<uint32_t>(sl->plugin_paths_.size());
  // Without ZANTREL_SL_LOG the folder was never set, and the library gets null.
  preferences.log_folder = sl->log_folder_ ? sl->log_folder_->c_str() : nullptr;
  preferences.allocate_callback = nullptr;
  preferences.release_callback = nullptr;
  preferences.log_callback = &StreamlineLog;
  preferences.flags = kSlPreferenceFlags;
  preferences.features = sl->features_list_.data();
  preferences.feature_count = static_cast<uint32_t>(sl->features_list_.size());
  preferences.application_id = 0;
  preferences.engine_version = kSlEngineVersion.data();
  preferences.project_id = kSlProjectId.data();
  preferences.render_api = kSlRenderApiD3d12;
  // Runs after the log flags are stored and the pointed-to strings are in place, since the library
  // may log while it starts.
  if (const ZvSlResult r = sl->exports_.init(&preferences, kSlSdkVersion); r != 0) {
    return CallError("slInit", r);
  }
  return sl;
}

const StreamlineFeatureFunctions& Streamline::features() const {
  // Guards against a library callback or a nested call seeing a half-filled table while SetDevice
  // is fetching, where a slot not reached yet would look like a missing feature.
  if (filling_features_) Panic("Streamline's feature table read while it is being filled");
  return feature_functions_;
}

// Binds the first device it is given. A later device on the same adapter is accepted with nothing
// done again, so features and Reflex options stay as they were; one on another adapter is refused.
zb::Status Streamline::SetDevice(WGPUDevice device) {
  const VendorDeviceView view(device);
  if (adapter_) {
    // One Direct3D 12 device per adapter in a process: a device on the same adapter is the
    // device Streamline is bound to.
    if (ZvSameAdapter(*adapter_, view.get()->adapter)) return zb::Ok();
    return zb::MakeError(zb::ErrorKind::kUnavailable, std::string(upscale_msg::kSlOtherDevice));
  }
  if (const ZvSlResult r = exports_.set_device(view.get()); r != 0) {
    return CallError("slSetD3DDevice", r);
  }
  device_ = device;
  // Set only after the library accepted the device, because a filled adapter_ means bound. After a
  // failed call a later SetDevice can try again.
  adapter_ = view.get()->adapter;
  adapter_luid_ = ZvLuidOf(*adapter_);

  filling_features_ = true;
  StreamlineFeatureFunctions& f = feature_functions_;
  // A failed lookup is no error here: the slot is left alone, and callers that find it null answer
  // that the feature is not loaded.
  const auto fetch = [this](ZvSlFeature feature, const char* name, auto& slot) {
    void* function = nullptr;
    if (exports_.get_feature_function(feature, name, &function) == 0) {
      slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(function);
    }
  };
  fetch(kSlFeatureDlss, "slDLSSGetOptimalSettings", f.dlss_get_optimal_settings);
  fetch(kSlFeatureDlss, "slDLSSSetOptions", f.dlss_set_options);
  fetch(kSlFeatureDlss, "slDLSSGetState", f.dlss_get_state);
  fetch(kSlFeatureDlssRr, "slDLSSDGetOptimalSettings", f.dlssd_get_optimal_settings);
  fetch(kSlFeatureDlssRr, "slDLSSDSetOptions", f.dlssd_set_options);
  fetch(kSlFeatureDlssRr, "slDLSSDGetState", f.dlssd_get_state);
  fetch(kSlFeatureReflex, "slReflexSetOptions", f.reflex_set_options);
  fetch(kSlFeatureReflex, "slReflexSleep", f.reflex_sleep);
  fetch(kSlFeatureReflex, "slReflexGetState", f.reflex_get_state);
  fetch(kSlFeaturePcl, "slPCLSetMarker", f.pcl_set_marker);
  // Cleared before the Reflex options are applied, since features() panics while it is set.
  filling_features_ = false;

  ApplyReflexAtBinding();
  WriteStderrLine(upscale_msg::SlDeviceSet(f.dlss_set_options != nullptr,
                                           f.dlssd_set_options != nullptr,
                                           f.reflex_sleep != nullptr,
                                           f.pcl_set_marker != nullptr));
  return zb::Ok();
}

zb::Result<ZvInterface*> Streamline::UpgradeInterface(ZvInterface* object) {
  // The library may replace the pointer it is given, so it works on a reference taken for this
  // call.
  object->table->AddRef(object);
  void* answer = object;
  if (const ZvSlResult r = exports_.upgrade_interface(&answer); r != 0) {
    // On failure the pointer may be the original, a replacement or null; whatever it is, the extra
    // reference is given back. On success nothing is released here and the answer passes to the
    // caller.
    auto* given = static_cast<ZvInterface*>(answer);
    if (given != nullptr) given->table->Release(given);
    return CallError("slUpgradeInterface", r);
  }
  return static_cast<ZvInterface*>(answer);
}

zb::Result<SlOptimalSettings> Streamline::DlssOptimalSettings(uint8_t mode, uint32_t width,
                                                              uint32_t height) {
  const auto get = features().dlss_get_optimal_settings;
  // An empty slot gives a plain "not loaded" error rather than a call through null.
  if (get == nullptr) return NotLoaded(upscale_msg::kDlssNotLoaded);
  ZvSlDlssOptions options{};
  options.base = {nullptr, ZV_SL_DLSS_OPTIONS, 3};
  options.mode = mode;
  options.output_width = width;
  options.output_height = height;
  options.sharpness = 0.0f;
  options.pre_exposure = 1.0f;
  options.exposure_scale = 1.0f;
  options.color_buffers_hdr = false;
  ZvSlOptimalSettings settings = EmptySettings();
  if (const ZvSlResult r = get(&options, &settings); r != 0) {
    return CallError("slDLSSGetOptimalSettings", r);
  }
  return SettingsOf(settings);
}

zb::Result<SlOptimalSettings> Streamline::DlssdOptimalSettings(uint8_t mode, uint32_t width,
                                                               uint32_t height) {
  const auto get = features().dlssd_get_optimal_settings;
  if (get == nullptr) return NotLoaded(upscale_msg::kDlssdNotLoaded);
  ZvSlDlssdOptions options{};
  options.base = {nullptr, ZV_SL_DLSSD_OPTIONS, 3};
  options.mode = mode;
  options.output_width = width;
  options.output_height = height;
  options.sharpness = 0.0f;
  options.pre_exposure = 1.0f;
  options.exposure_scale = 1.0f;
  // Unlike the DLSS query, this one asks for HDR colour buffers and also sets the normal and
  // roughness mode.
  options.color_buffers_hdr = true;
  options.normal_roughness_mode = 1;
  // The query is about sizes and has no frame's camera at hand, so both matrices are the identity.
  std::memcpy(options.world_to_camera_view, kIdentity, sizeof kIdentity);
  std::memcpy(options.camera_view_to_world, kIdentity, sizeof kIdentity);
  ZvSlOptimalSettings settings = EmptySettings();
  // Both queries fill the same structure, but the library tells them apart by the tag, so the DLSS
  // tag from EmptySettings is replaced.
  settings.base.type_id = ZV_SL_DLSSD_OPTIMAL_SETTINGS;
  if (const ZvSlResult r = get(&options, &settings); r != 0) {
    return CallError("slDLSSDGetOptimalSettings", r);
  }
  return SettingsOf(settings);
}

zb::Status Streamline::DlssSetOptions(uint32_t viewport, const ZvSlDlssOptions& options) {
  const auto set = features().dlss_set_options;
  if (set == nullptr) return NotLoaded(upscale_msg::kDlssNotLoaded);
  const ZvSlViewportHandle handle = ViewportHandle(viewport);
  // The options are passed by address and belong to the caller.
  if (const ZvSlResult r = set(&handle, &options); r != 0) return CallError("slDLSSSetOptions", r);
  return zb::Ok();
}

zb::Status Streamline::DlssdSetOptions(uint32_t viewport, const ZvSlDlssdOptions& options) {
  const auto set = features().dlssd_set_options;
  if (set == nullptr) return NotLoaded(upscale_msg::kDlssdNotLoaded);
  const ZvSlViewportHandle handle = ViewportHandle(viewport);
  if (const ZvSlResult r = set(&handle, &options); r != 0) return CallError("slDLSSDSetOptions", r);
  return zb::Ok();
}

// Takes over the pointer; a factory kept earlier is let go by the reset.
void Streamline::KeepProxyFactory(ZvPresentFactory* factory) { proxy_factory_.reset(factory); }

zb::Result<ZvSlFrameToken*> Streamline::NewFrameToken() {
  // Counted before the call, so the first frame is 1 and a refused request still uses up its
  // number. If frame 2 is refused, the next request asks for 3.
  ++frame_index_;
  ZvSlFrameToken* token = nullptr;
  if (const ZvSlResult r = exports_.get_new_frame_token(&token, &frame_index_); r != 0) {
    return CallError("slGetNewFrameToken", r);
  }
  return token;
}

// Lets the calls of one frame share a token: whichever comes first creates and keeps it, and later
// ones reuse it until it is replaced. When creation fails nothing is kept, so the next call asks
// again.
zb::Result<ZvSlFrameToken*> Streamline::CurrentOrNewToken() {
  if (frame_token_ != nullptr) return frame_token_;
  ZvSlFrameToken* token = nullptr;
  TRY_ASSIGN(token, NewFrameToken());
  frame_token_ = token;
  return token;
}

zb::Status Streamline::SetConstants(const ZvSlConstants& constants, uint32_t viewport) {
  ZvSlFrameToken* token = nullptr;
  TRY_ASSIGN(token, CurrentOrNewToken());
  const ZvSlViewportHandle handle = ViewportHandle(viewport);
  if (const ZvSlResult r = exports_.set_constants(&constants, token, &handle); r != 0) {
    return CallError("slSetConstants", r);
  }
  return zb::Ok();
}

zb::Status Streamline::Evaluate(ZvSlFeature feature, uint32_t viewport,
                                std::span<const ZvSlResourceTag> tags,
                                const ZvCommandList& command_list) {
  ZvSlFrameToken* token = nullptr;
  TRY_ASSIGN(token, CurrentOrNewToken());
  const ZvSlViewportHandle handle = ViewportHandle(viewport);
  // The library takes the viewport and the tags as one list of base pointers, with the viewport
  // first; four tags make five inputs. The pointers refer to the caller's tags, which must stay
  // valid for the whole call.
  std::vector<const ZvSlBase*> inputs;
  inputs.reserve(tags.size() + 1);
  inputs.push_back(&handle.base);
  for (const ZvSlResourceTag& tag : tags) inputs.push_back(&tag.base);
  const ZvSlResult r = exports_.evaluate_feature(
      feature, token, inputs.data(), static_cast<uint32_t>(inputs.size()), &command_list);
  if (r != 0) {
    return CallError(
        feature == kSlFeatureDlssRr ? upscale_msg::kSlEvaluateDlssd : upscale_msg::kSlEvaluateDlss,
        r);
  }
  return zb::Ok();
}

void Streamline::FreeResources(ZvSlFeature feature, uint32_t viewport) {
  const ZvSlViewportHandle handle = ViewportHandle(viewport);
  // A failure is printed and not returned, so callers can't tell whether the resources were freed.
  if (const ZvSlResult r = exports_.free_resources(feature, &handle); r != 0) {
    WriteStderrLine(upscale_msg::SlFreeResourcesFailed(SlResultName(r)));
  }
}

std::optional<SlFeatureVersions> Streamline::FeatureVersion(ZvSlFeature feature) {
  ZvSlFeatureVersion version{};
  version.base = {nullptr, ZV_SL_FEATURE_VERSION, 1};
  // A refused query gives nullopt, so a version is either the library's answer or absent.
  if (exports_.get_feature_version(feature, &version) != 0) return std::nullopt;
  return SlFeatureVersions{VersionText(version.sl), VersionText(version.ngx)};
}

void Streamline::Shutdown() {
  if (const ZvSlResult r = exports_.shutdown(); r != 0) {
    WriteStderrLine(upscale_msg::SlShutdownFailed(SlResultName(r)));
  }
}

// ---- Reflex ---------------------------------------------------------------------------------

void Streamline::ApplyReflexAtBinding() {
  // The mode start-up or an early options call stored, without a frame limit; a failure does
  // not fail the binding.
  if (const zb::Status applied = ReflexSetOptions(*this, reflex_.mode, 0); !applied.ok()) {
    WriteStderrLine(upscale_msg::SlLine(applied.error().message));
  }
}

// ---- presets --------------------------------------------------------------------------------

std::optional<uint32_t> ParseDlssPreset(std::string_view text) {
  const std::string upper = Upper(text);
  // Zero means the default preset, which differs from nullopt for text that is not a preset. The
  // text is upper-cased first, so "default" and "k" work as well.
  if (upper.empty() || upper == "DEFAULT") return 0;
  if (upper.size() != 1) return std::nullopt;
  // The number is the letter's place in the alphabet, so E is 5 and K is 11. Letters not listed
  // are refused, G for example, rather than passed on to the library.
  switch (upper[0]) {
    case 'E': return 5;
    case 'F': return 6;
    case 'J': return 10;
    case 'K': return 11;
    case 'L': return 12;
    case 'M': return 13;
    default: return std::nullopt;
  }
}

std::optional<uint32_t> ParseDlssdPreset(std::string_view text) {
  const std::string upper = Upper(text);
  if (upper.empty() || upper == "DEFAULT") return 0;
  if (upper.size() != 1) return std::nullopt;
  // The accepted letters differ from the DLSS list: D is taken here and gives 4, while J to M are
  // refused.
  switch (upper[0]) {
    case 'D': return 4;
    case 'E': return 5;
    case 'F': return 6;
    default: return std::nullopt;
  }
}

}  // namespace zantrel_host
