// Frame generation on the own swapchain: the process's one `FrameGen`. It owns the FidelityFX
// frame-generation swap chain the own swapchain presents through, the frame-generation context
// on it, the two callbacks the swap chain calls back into (frame_gen_callbacks.h), the timing
// series and counters, and the frame captures of --fg-capture (frame_gen_captures.h).
//
// The shell makes it when FidelityFX loaded and --fg names a variant, or a page runs; scripts
// (the host operations), the page wire (its frame-generation seam) and the own swapchain (its
// vendor seam) share it. Everything here runs on the main thread; only the callbacks run on the
// swap chain's presenter thread, and they reach nothing of this object but the shared parts of
// frame_gen_callbacks.h.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "host/src/presentation/swapchain_vendor.h"
#include "host/src/upscale/ffx_swapchain.h"
#include "host/src/upscale/frame_gen_callbacks.h"
#include "host/src/upscale/upscaler_host.h"
#include "host/src/upscale/upscaler_queue.h"
#include "host/src/upscale/upscaler_texture.h"
#include "host/src/upscale/vendor_sdk.h"
#include "host/src/wire/frame_gen.h"
#include "platform/gpu/handle.h"

namespace zantrel_host {

using presentation::FrameGenVariant;

// The floats of one prepare.
inline constexpr size_t kFrameGenParams = 21;

// The caller's flags (1 hdr, 2 depthInverted, 4 depthInfinite) as the context's creation flags
// (0x20, 0x08, 0x10); other bits are dropped.
uint32_t FrameGenCreateFlags(uint32_t flags);

// The adapter's local video memory in bytes.
struct FrameGenVram {
  uint64_t usage = 0;
  uint64_t budget = 0;
};
// Where the memory comes from; none when it cannot be read. WebGPU reports neither usage nor
// budget, so the shell's source answers none and nothing is checked.
using FrameGenVramSource = std::function<std::optional<FrameGenVram>(WGPUDevice device)>;
// Switching generation on needs 640 MiB beyond the usage within 97% of the budget.
bool FrameGenVramAllows(const FrameGenVram& vram);

// The frame-generation swap chain and what belongs to it.
struct FrameGenSwapchainRecord {
  FfxSwapchain swapchain;  // its swap-chain context, the target and the API's object
  zplatform::gpu::DeviceHandle device;
  std::unique_ptr<FrameGenPresentContext> present_context;
  double timestamp_frequency = kUpscalerTimestampFrequency;
  uint32_t width = 0;
  uint32_t height = 0;
  std::unique_ptr<FrameGenContext> context;  // made lazily
  uint32_t backbuffer_format = 0;            // a surface format of the resource descriptions
};

struct FrameGenOptions {
  // Streamline, when loaded: its proxy of the window's factory, when a request asks for it.
  SharedStreamline streamline;
  // Writes one "[host] ..." line; null: stderr.
  std::function<void(std::string_view line)> print;
  // Null: the memory cannot be read.
  FrameGenVramSource vram;
};

class FrameGen final : public presentation::SwapchainFrameGen, public wire::FrameGen {
 public:
  FrameGen(SharedFfx ffx, FrameGenVariant variant, FrameGenOptions options = {});
  FrameGen(const FrameGen&) = delete;
  FrameGen& operator=(const FrameGen&) = delete;
  // Releases what the record holds, with no FidelityFX call (ShutdownReport tears down).
  ~FrameGen() override;

  // The registry the wire's calls go through; the shell links it once both exist.
  void set_upscaler_host(std::weak_ptr<UpscalerHost> host) { host_ = std::move(host); }
  void set_capture_prefix(std::optional<std::string> prefix) {
    capture_prefix_ = std::move(prefix);
  }

  // ---- switching and the per-frame steps
  // {"enabled", "provider", "variant", "vramMB"}.
  [[nodiscard]] zb::Result<nlohmann::ordered_json> Set(UpscalerHost& host,
                                                       const UpscalerDevice& device, bool enabled,
                                                       uint32_t flags);
  // `params` holds at least kFrameGenParams floats.
  [[nodiscard]] zb::Status Prepare(UpscalerHost& host, const UpscalerDevice& device,
                                   const UpscalerTexture& depth, const UpscalerTexture& motion,
                                   std::span<const float> params);
  [[nodiscard]] zb::Status Configure(bool enabled);
  [[nodiscard]] zb::Status CreateContext();

  // ---- statistics, query, exit
  // {"enabled", "provider", "dispatchGpuMs", "prepareGpuMs", "prepares", "skipped", "frameId"}.
  nlohmann::ordered_json StatsJson(bool reset) override;
  // {"available", "enabled", "swapchain", "variant", "reason", "versions", "swapchainVersions"}.
  nlohmann::ordered_json QueryJson(WGPUDevice device);
  // The dispatch and prepare medians of the last 32 samples each; none without a context.
  std::optional<double> GpuCostMs();
  // A prepare's GPU time from the upscaler queue.
  void RecordPrepareSample(double ms);
  // Once, after the event loop: the callback counts, generation off, everything torn down, the
  // prepare line.
  void ShutdownReport();

  // ---- captures (frame_gen_captures.cc)
  [[nodiscard]] zb::Status ArmCapture(uint32_t count);
  uint32_t CaptureCount() const;
  // {"files": [{"file", "generated", "frame"}...], "armed"}.
  [[nodiscard]] zb::Result<nlohmann::ordered_json> WriteCaptures();

  // ---- the own swapchain's seam
  FrameGenVariant variant() const override { return variant_; }
  bool page_driven() const override { return on_demand_; }
  void set_page_driven(bool page_driven) override { on_demand_ = page_driven; }
  uint64_t frame_count() const override { return frame_id_; }
  std::optional<std::pair<uint32_t, uint32_t>> context_size() const override;
  void set_context_size(uint32_t width, uint32_t height) override;
  [[nodiscard]] zb::Result<presentation::FrameGenSwapchain> CreateSwapchain(
      const presentation::FrameGenSwapchainRequest& request) override;
  void ReleaseSwapchain() override;
  void DestroyContext() override;
  void SkipFrame() override;
  void WaitForPresents() override;

  // ---- the page wire's seam: the page's device is the swap chain's
  zb::Result<nlohmann::ordered_json> set(bool enabled, uint32_t flags) override;
  zb::Status prepare(WGPUTexture depth, WGPUTexture motion,
                     std::span<const float, 21> floats) override;
  zb::Status arm_capture(uint32_t count) override { return ArmCapture(count); }
  uint32_t capture_count() const override { return CaptureCount(); }
  zb::Result<nlohmann::ordered_json> write_captures() override { return WriteCaptures(); }
  // Generation is on with a context that runs it.
  bool live() const override;

  // ---- state, for reports and tests
  bool enabled() const { return enabled_; }
  bool active() const { return active_; }
  bool reset_pending() const { return reset_pending_; }
  bool prepared_this_frame() const { return prepared_this_frame_; }
  uint64_t prepares() const { return prepares_; }
  uint64_t skipped() const { return skipped_; }
  uint32_t create_flags() const { return create_flags_; }
  const std::optional<std::string>& reason() const { return reason_; }
  const std::string& provider() const { return provider_; }
  const FrameGenSwapchainRecord* swapchain() const { return swapchain_.get(); }
  const std::shared_ptr<FrameGenCaptures>& captures() const { return captures_; }
  const SharedFfx& ffx() const { return ffx_; }

 private:
  void Print(std::string_view line) const;
  // The context of `record`, switched off and destroyed, with its dispatch line.
  void DestroyContextOf(FrameGenSwapchainRecord& record);
  // Context, swap-chain context and objects of a record taken out of this one.
  void TearDown(std::unique_ptr<FrameGenSwapchainRecord> record);
  [[nodiscard]] zb::Result<FfxSwapchain> MakeSwapchain(
      const presentation::FrameGenSwapchainRequest& request);
  // The device the page's calls work for: the swap chain's.
  std::optional<UpscalerDevice> PageDevice() const;

  SharedFfx ffx_;
  FrameGenVariant variant_;
  FrameGenOptions options_;
  std::weak_ptr<UpscalerHost> host_;

  std::optional<std::string> reason_;
  std::string provider_;
  std::vector<double> prepare_gpu_ms_;
  std::optional<std::string> capture_prefix_;
  std::optional<std::chrono::steady_clock::time_point> last_prepare_;
  std::unique_ptr<FrameGenSwapchainRecord> swapchain_;
  uint64_t frame_id_ = 0;
  uint64_t prepares_ = 0;
  uint64_t skipped_ = 0;
  std::shared_ptr<FrameGenCaptures> captures_;
  uint32_t create_flags_ = 0;
  bool enabled_ = false;
  bool active_ = false;
  bool on_demand_ = false;
  bool prepared_this_frame_ = false;
  bool reset_pending_ = true;
};

using SharedFrameGen = std::shared_ptr<FrameGen>;

// "wrap", "new", "hwnd".
std::string FrameGenVariantJsonName(FrameGenVariant variant);

}  // namespace zantrel_host
