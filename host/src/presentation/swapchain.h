// The own swapchain: the host's presentation path for the canvas of a script (through the hal
// canvas) and for the page's wire. It stands on a present target of platform/present made for
// the window's composition target: three back buffers that the script or the page renders into,
// a present mode (fifo, mailbox, immediate with tearing), a bounded frame latency with its
// waitable, present statistics and resize. Frame generation and Streamline join through the
// seams of swapchain_vendor.h.
//
// Main thread only, apart from the PresentStats it shares (with its own mutex).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "host/src/presentation/present_monitor.h"
#include "host/src/presentation/present_stats.h"
#include "host/src/presentation/scanout_tracker.h"
#include "host/src/presentation/swapchain_vendor.h"
#include "host/src/presentation/vblank_clock.h"
#include "platform/clock/clock.h"
#include "platform/compose/composition_target.h"
#include "platform/gpu/handle.h"
#include "platform/present/present_target.h"
#include "platform/wait/wait.h"

namespace zantrel_host::presentation {

enum class PresentMode : uint8_t { kFifo = 0, kMailbox = 1, kImmediate = 2 };

// "mailbox" and "immediate" name theirs; any other text is fifo.
PresentMode PresentModeFromText(std::string_view text);
// "Fifo", "Mailbox", "Immediate".
std::string_view PresentModeName(PresentMode mode);

// The maximum frame latency for a --latency value: 0 gives 1, above 16 gives 16.
uint32_t MaxLatencyFrom(uint32_t requested);

struct PresentArgs {
  uint32_t sync_interval = 1;
  uint32_t flags = 0;
  friend bool operator==(const PresentArgs&, const PresentArgs&) = default;
};
PresentArgs PresentArgsFor(PresentMode mode, bool tearing_supported);

// Texture usage bits of a canvas configuration (the WebGPU values).
inline constexpr uint32_t kUsageTextureBinding = 0x04;
inline constexpr uint32_t kUsageStorageBinding = 0x08;

// The canvas configuration handed to OwnSwapchain::Configure.
struct SwapchainConfig {
  std::vector<WGPUTextureFormat> view_formats;
  WGPUTextureFormat format = WGPUTextureFormat_BGRA8Unorm;
  uint32_t usage = WGPUTextureUsage_RenderAttachment;
  uint8_t alpha_mode = 0;  // 0 opaque, 1 premultiplied
};

// Swapchain flags as created (the values of the platform the system was first written for; they
// appear in the creation line).
inline constexpr uint32_t kFlagFrameLatencyWaitable = 0x40;
inline constexpr uint32_t kFlagAllowTearing = 0x800;
inline constexpr uint32_t kBufferCount = 3;

// The swapchain format code of a canvas format (sRGB formats map to their linear code), or the
// error "canvas format {} is not a swapchain format".
zb::Result<uint32_t> SwapchainFormatFor(WGPUTextureFormat canvas);

// What decides whether a configured swapchain is kept.
struct ConfiguredIdentity {
  WGPUDevice device = nullptr;
  WGPUTextureFormat format = WGPUTextureFormat_Undefined;
  uint32_t usage = 0;
  std::span<const WGPUTextureFormat> view_formats;
  size_t back_buffers = 0;
};
// Kept when device, format, usage and view formats (in order) are unchanged. The alpha mode does
// not count. A swapchain left with fewer than three back buffers by a failed resize is never kept:
// the new configuration must repair it.
bool KeepsConfiguration(const ConfiguredIdentity& current, WGPUDevice device,
                        const SwapchainConfig& config);

// The configured swapchain.
struct SwapchainBuffers {
  SwapchainBuffers() = default;
  SwapchainBuffers(SwapchainBuffers&&) = default;
  SwapchainBuffers& operator=(SwapchainBuffers&&) = default;

  ConfiguredIdentity identity() const {
    return {device.get(), format, usage, view_formats, back_buffers.size()};
  }

  // By back-buffer index; three when complete, fewer after a failed resize.
  std::vector<zplatform::gpu::TextureHandle> back_buffers;
  std::vector<WGPUTextureFormat> view_formats;
  zplatform::gpu::DeviceHandle device;
  // The swapchain shown in the window; for frame generation's own swapchains that one.
  std::shared_ptr<zpresent::SwapchainTarget> base;
  // The one that receives presents and hands out buffers: Streamline's proxy of the base, the
  // frame-generation swapchain, or the base itself.
  std::shared_ptr<zpresent::SwapchainTarget> present;
  // Whose frame-latency object the pump waits on.
  zpresent::SwapchainTarget* latency_target = nullptr;
  WGPUTextureFormat format = WGPUTextureFormat_Undefined;
  uint32_t width = 1;
  uint32_t height = 1;
  uint32_t dxgi_format = 0;
  uint32_t flags = 0;
  uint32_t usage = 0;
  bool framegen = false;
  bool tearing = false;
  bool premultiplied = false;
  // Last: released first, so that its thread has stopped before the swapchains go.
  std::optional<PresentMonitor> monitor;
};

struct CurrentTexture {
  WGPUTexture texture = nullptr;  // valid until the next resize, configuration or unconfiguration
  uint32_t width = 0;
  uint32_t height = 0;
};

// The raw value of an environment variable, none when unset.
using SwapchainEnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

// What the own swapchain reads from and writes to its surroundings.
struct SwapchainEnvironment {
  // Null: the process environment.
  SwapchainEnvLookup env = nullptr;
  // Stamps presents and drives the present monitor; null: the process clock. Must outlive the
  // swapchain.
  zplatform::Clock* clock = nullptr;
  // Writes one "[host] ..." line (without its line feed); null: straight to stderr. The shell
  // passes its stderr writer.
  std::function<void(std::string_view line)> print = nullptr;
};

class OwnSwapchain {
 public:
  [[nodiscard]] static std::shared_ptr<OwnSwapchain> New(
      std::shared_ptr<zcompose::CompositionTarget> composition, PresentMode mode,
      uint32_t max_latency, uint32_t width, uint32_t height,
      std::shared_ptr<SwapchainStreamline> streamline = nullptr,
      std::shared_ptr<SwapchainFrameGen> frame_gen = nullptr,
      SwapchainEnvironment environment = {});
  OwnSwapchain(const OwnSwapchain&) = delete;
  OwnSwapchain& operator=(const OwnSwapchain&) = delete;
  ~OwnSwapchain();

  // --- configuration
  [[nodiscard]] zb::Status Configure(WGPUDevice device, const SwapchainConfig& config);
  void Unconfigure();
  void DropFramegenSwapchain();
  [[nodiscard]] zb::Status SetFramegen(bool on);
  // The configured swapchain's frame-latency object; none while unconfigured.
  zplatform::wait::Waitable* LatencyWaitable();

  // --- frames
  [[nodiscard]] zb::Result<CurrentTexture> GetCurrentTexture();
  [[nodiscard]] zb::Status Present();
  // Failures are printed.
  void Resize(uint32_t width, uint32_t height);
  nlohmann::ordered_json PresentStatsJson(bool reset);

  // --- state shared with the callers
  void set_frame_start(int64_t qpc) { frame_start_ = qpc; }
  int64_t frame_start() const { return frame_start_; }
  // Set by every present call; the script pump reads and clears it.
  bool TakePresented() { return std::exchange(presented_, false); }
  bool presented() const { return presented_; }
  void SetVblankLink(std::shared_ptr<const VblankCells> cells) { vblank_link_ = std::move(cells); }
  const VblankCells* vblank_cells() const { return vblank_link_.get(); }
  // For callbacks that may outlive this swapchain's current link.
  const std::shared_ptr<const VblankCells>& vblank_link() const { return vblank_link_; }
  const std::shared_ptr<PresentStats>& present_stats() const { return present_stats_; }
  const ScanoutTracker& scanout_tracker() const { return tracker_; }

  PresentMode present_mode() const { return present_mode_; }
  uint32_t max_latency() const { return max_latency_; }
  uint32_t width() const { return width_; }
  uint32_t height() const { return height_; }
  bool framegen_flag() const { return framegen_flag_; }
  uint64_t present_counter() const { return present_counter_; }
  // The configured swapchain, for reports and tests; null while unconfigured.
  const SwapchainBuffers* configured() const { return configured_ ? &*configured_ : nullptr; }
  const std::shared_ptr<zcompose::CompositionTarget>& composition() const { return composition_; }

 private:
  OwnSwapchain() = default;

  [[nodiscard]] zb::Result<SwapchainBuffers> Create(WGPUDevice device,
                                                    const SwapchainConfig& config);
  [[nodiscard]] zb::Result<SwapchainBuffers> CreateFrameGenOwn(
      WGPUDevice device, const SwapchainConfig& config, const zpresent::PresentTargetDesc& desc,
      uint32_t dxgi_format, uint32_t flags);
  [[nodiscard]] zb::Result<SwapchainBuffers> CreateComposition(
      WGPUDevice device, const SwapchainConfig& config, const zpresent::PresentTargetDesc& desc,
      uint32_t dxgi_format, bool wrap);
  [[nodiscard]] zb::Result<SwapchainBuffers> NewBuffers(
      std::shared_ptr<zpresent::SwapchainTarget> base,
      std::shared_ptr<zpresent::SwapchainTarget> present,
      std::optional<PresentMonitor> monitor, bool framegen, WGPUDevice device,
      const SwapchainConfig& config, uint32_t dxgi_format, uint32_t flags, bool tearing);
  void UpdateCompositionScale(uint32_t width, uint32_t height);
  // WaitIdle, after frame generation has shown what it was given.
  void Drain(SwapchainBuffers& record);

  // --- in the order of the record
  ScanoutTracker tracker_;
  uint32_t width_ = 0;
  uint32_t height_ = 0;
  std::optional<SwapchainBuffers> configured_;
  double qpc_frequency_ = 0.0;
  int64_t frame_start_ = 0;
  std::shared_ptr<SwapchainStreamline> streamline_;
  std::shared_ptr<SwapchainFrameGen> frame_gen_;
  uint64_t present_counter_ = 0;
  std::shared_ptr<const VblankCells> vblank_link_;
  std::shared_ptr<zcompose::CompositionTarget> composition_;
  std::shared_ptr<PresentStats> present_stats_;
  uint32_t max_latency_ = 1;
  bool presented_ = false;
  bool framegen_flag_ = false;
  PresentMode present_mode_ = PresentMode::kFifo;
  SwapchainEnvLookup env_;
  zplatform::Clock* clock_ = nullptr;
  std::function<void(std::string_view)> print_;
};

// Waits for the record's device, then destroys and releases its back buffers (the list is left
// empty) and waits again; wait errors are dropped.
void WaitIdle(SwapchainBuffers& record);

// Fills the record's back-buffer list from its present swapchain, index 0, 1, 2.
[[nodiscard]] zb::Status WrapBackBuffers(SwapchainBuffers& record);

}  // namespace zantrel_host::presentation
