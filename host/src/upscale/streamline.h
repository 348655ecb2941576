// The Streamline binding: the library start-up loaded behind --sl, brought up in manual-hooking
// mode with five features (DLSS, Reflex, PC-latency markers, DLSS frame generation, DLSS-RR), bound
// to the first device the host renders with, and the checked calls the upscalers, the own
// swapchain and the latency markers make into it.
//
// One record per process, shared by reference count between start-up, the upscaler registry and
// the own swapchain. Everything here runs on the main thread except `StreamlineLog` (called by the
// library on threads of its own) and the marker paths of the Reflex side.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "host/src/upscale/reflex.h"
#include "platform/gpu/webgpu_gen.h"
#include "platform/signature/trust.h"
#include "platform/vendor/abi/zv_present.h"
#include "platform/vendor/abi/zv_streamline.h"

namespace zantrel_host {

// Streamline's feature ids.
inline constexpr ZvSlFeature kSlFeatureDlss = ZV_SL_FEATURE_DLSS;
inline constexpr ZvSlFeature kSlFeatureReflex = ZV_SL_FEATURE_REFLEX;
inline constexpr ZvSlFeature kSlFeaturePcl = ZV_SL_FEATURE_PCL;
inline constexpr ZvSlFeature kSlFeatureDlssG = ZV_SL_FEATURE_DLSS_G;
inline constexpr ZvSlFeature kSlFeatureDlssRr = ZV_SL_FEATURE_DLSS_RR;

// The SDK version slInit is told: 2.14.1 with the SDK's magic in the low 16 bits.
inline constexpr uint64_t kSlSdkVersion = 0x2000E0001FEDCull;
// The preference flags: command-list state tracking off (bit 0), manual hooking (bit 2).
inline constexpr uint64_t kSlPreferenceFlags = 5;
inline constexpr uint32_t kSlLogLevelDefault = 1;
inline constexpr uint32_t kSlLogLevelVerbose = 2;
inline constexpr uint32_t kSlRenderApiD3d12 = 1;
inline constexpr std::string_view kSlEngineVersion = "zantrel-host 0.1";
inline constexpr std::string_view kSlProjectId = "5d0c3f6e-8a41-4b7e-9c2d-1f6a7e3b9d40";

// The name of a Streamline result code: the SDK's enumerator name for 0 to 39, "?" otherwise.
std::string_view SlResultName(ZvSlResult result);
// "<call>: <name> (<code>)".
std::string SlCallError(std::string_view call, ZvSlResult result);

// What the library calls with its messages; never throws back into it (a failure ends the
// process instead).
void StreamlineLog(uint32_t type, const char* message) noexcept;

// ZANTREL_SL_LOG is exactly "verbose" / ZANTREL_REFLEX_JS_MARKERS is exactly "1"; set by
// `Streamline::Init` and read from any thread.
bool SlInfoLogEnabled();
bool SlScriptMarkers();

// The exports of libsl.interposer.so, in their load order.
struct StreamlineExports {
  ZvSlInit init = nullptr;
  ZvSlShutdown shutdown = nullptr;
  ZvSlIsFeatureSupported is_feature_supported = nullptr;
  ZvSlIsFeatureLoaded is_feature_loaded = nullptr;
  ZvSlSetD3DDevice set_device = nullptr;
  ZvSlUpgradeInterface upgrade_interface = nullptr;
  ZvSlGetFeatureFunction get_feature_function = nullptr;
  ZvSlGetNewFrameToken get_new_frame_token = nullptr;
  ZvSlSetConstants set_constants = nullptr;
  ZvSlEvaluateFeature evaluate_feature = nullptr;
  ZvSlFreeResources free_resources = nullptr;
  ZvSlGetFeatureVersion get_feature_version = nullptr;
};

// The per-feature functions, fetched when a device is bound; each stays null when its plug-in did
// not give it.
struct StreamlineFeatureFunctions {
  ZvSlDlssGetOptimalSettings dlss_get_optimal_settings = nullptr;
  ZvSlDlssSetOptions dlss_set_options = nullptr;
  ZvSlDlssGetState dlss_get_state = nullptr;
  ZvSlDlssdGetOptimalSettings dlssd_get_optimal_settings = nullptr;
  ZvSlDlssdSetOptions dlssd_set_options = nullptr;
  ZvSlDlssdGetState dlssd_get_state = nullptr;
  ZvSlReflexSetOptions reflex_set_options = nullptr;
  ZvSlReflexSleep reflex_sleep = nullptr;
  ZvSlReflexGetState reflex_get_state = nullptr;
  ZvSlPclSetMarker pcl_set_marker = nullptr;
};

// Optimal render sizes and sharpness for one mode and output size.
struct SlOptimalSettings {
  uint32_t render_width = 0;
  uint32_t render_height = 0;
  float sharpness = 0.0f;
  uint32_t render_width_min = 0;
  uint32_t render_height_min = 0;
  uint32_t render_width_max = 0;
  uint32_t render_height_max = 0;
};

// A feature's versions, "major.minor.build" each.
struct SlFeatureVersions {
  std::string streamline;
  std::string ngx;
};

class Streamline {
 public:
  // Loads libsl.interposer.so from `exe_dir` (signed by a key `trust` holds), sets the two
  // process-wide switches and calls slInit. The errors are the loader's or slInit's.
  [[nodiscard]] static zb::Result<std::shared_ptr<Streamline>> Init(
      const std::filesystem::path& exe_dir, const zsig::TrustTable& trust);

  Streamline(const Streamline&) = delete;
  Streamline& operator=(const Streamline&) = delete;

  // Binds Streamline to the adapter `device` runs on, the first time; later calls for a device on
  // the same adapter succeed and change nothing, another adapter is refused. Then fetches the
  // feature functions and applies the Reflex options.
  [[nodiscard]] zb::Status SetDevice(WGPUDevice device);
  // Streamline's answer for `object` (its proxy, or the same object), with one reference that
  // belongs to the caller; `object` keeps the caller's own reference.
  [[nodiscard]] zb::Result<ZvInterface*> UpgradeInterface(ZvInterface* object);

  [[nodiscard]] zb::Result<SlOptimalSettings> DlssOptimalSettings(uint8_t mode, uint32_t width,
                                                                  uint32_t height);
  [[nodiscard]] zb::Result<SlOptimalSettings> DlssdOptimalSettings(uint8_t mode, uint32_t width,
                                                                   uint32_t height);
  [[nodiscard]] zb::Status DlssSetOptions(uint32_t viewport, const ZvSlDlssOptions& options);
  [[nodiscard]] zb::Status DlssdSetOptions(uint32_t viewport, const ZvSlDlssdOptions& options);
  // For the current frame token, taking one first when the frame has none.
  [[nodiscard]] zb::Status SetConstants(const ZvSlConstants& constants, uint32_t viewport);
  // Records `feature` (DLSS or DLSS-RR) for `viewport` into `command_list`: the viewport handle
  // goes first, then `tags` in their order.
  [[nodiscard]] zb::Status Evaluate(ZvSlFeature feature, uint32_t viewport,
                                    std::span<const ZvSlResourceTag> tags,
                                    const ZvCommandList& command_list);
  // A failure is printed, not returned.
  void FreeResources(ZvSlFeature feature, uint32_t viewport);
  std::optional<SlFeatureVersions> FeatureVersion(ZvSlFeature feature);
  // slShutdown; a failure is printed. The library stays loaded.
  void Shutdown();

  const StreamlineExports& exports() const { return exports_; }
  // The feature functions, for reading. Reading while SetDevice fills them is a fault.
  const StreamlineFeatureFunctions& features() const;
  WGPUDevice device() const { return device_; }
  // The bound adapter's 8-byte identity (vendor id, then device id).
  const std::optional<ZvLuid>& adapter_luid() const { return adapter_luid_; }
  ZvSlFrameToken* frame_token() const { return frame_token_; }
  void set_frame_token(ZvSlFrameToken* token) { frame_token_ = token; }
  uint32_t frame_index() const { return frame_index_; }
  // Keeps Streamline's proxy of the window's factory (its reference) for frame generation, in
  // place of an earlier one.
  void KeepProxyFactory(ZvPresentFactory* factory);
  ZvPresentFactory* proxy_factory() const { return proxy_factory_.get(); }
  // Increments the frame index and asks slGetNewFrameToken for a token of that index.
  [[nodiscard]] zb::Result<ZvSlFrameToken*> NewFrameToken();

  // ---- Reflex -------------------------------------------------------------------------------
  // The Reflex side of the record (reflex.h): its options and what the driver said of them.
  ReflexSettings& reflex() { return reflex_; }
  const ReflexSettings& reflex() const { return reflex_; }
  uint32_t reflex_mode() const { return reflex_.mode; }
  void set_reflex_mode(uint32_t mode) { reflex_.mode = mode; }
  uint32_t frame_limit_us() const { return reflex_.frame_limit_us; }
  bool low_latency_available() const { return reflex_.low_latency_available; }

 private:
  Streamline() = default;

  // Re-applies the Reflex options when a device is bound; the Reflex side fills it.
  void ApplyReflexAtBinding();
  // The frame token SetConstants and Evaluate use: the current one, or a new one kept as current.
  [[nodiscard]] zb::Result<ZvSlFrameToken*> CurrentOrNewToken();

  std::u16string exe_dir_;  // the plug-in path points into it
  std::vector<const ZvWideChar*> plugin_paths_;
  std::vector<uint32_t> features_list_;
  std::optional<std::u16string> log_folder_;
  StreamlineExports exports_;
  void* module_ = nullptr;

  StreamlineFeatureFunctions feature_functions_;
  // The table's borrow: one thread only, so a flag and not a lock.
  bool filling_features_ = false;
  WGPUDevice device_ = nullptr;  // no reference: the first device bound, for identification
  std::optional<ZvAdapterIdentity> adapter_;
  ZvSlFrameToken* frame_token_ = nullptr;
  uint32_t frame_index_ = 0;
  std::optional<ZvLuid> adapter_luid_;
  struct FactoryRelease {
    void operator()(ZvPresentFactory* factory) const { factory->table->Release(factory); }
  };
  std::unique_ptr<ZvPresentFactory, FactoryRelease> proxy_factory_;

  ReflexSettings reflex_;
};

using SharedStreamline = std::shared_ptr<Streamline>;

// Presets: letters (any case), "" and "default" give 0; anything else none.
std::optional<uint32_t> ParseDlssPreset(std::string_view text);
std::optional<uint32_t> ParseDlssdPreset(std::string_view text);

}  // namespace zantrel_host
