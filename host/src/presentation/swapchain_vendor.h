// What the own swapchain asks of the vendor libraries: Streamline (the device, Reflex, proxies of
// the factory and of the swapchain, the PC-latency markers) and frame generation (a swapchain of
// its own, its context and statistics). The states exist only when the shell loaded the vendor
// library, and every road through them is taken only with a state present.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "host/src/presentation/present_monitor.h"
#include "platform/present/present_target.h"
#include "platform/present/swapchain_target.h"

namespace zcompose {
class CompositionTarget;
}

namespace zantrel_host::presentation {

enum class FrameGenVariant : uint8_t { kWrap = 0, kNew = 1, kHwnd = 2 };
// "Wrap", "New", "Hwnd".
std::string_view FrameGenVariantName(FrameGenVariant variant);

// PC-latency markers sent around a present.
enum class PclMarker : uint32_t { kRenderSubmitEnd = 3, kPresentStart = 4, kPresentEnd = 5 };

class SwapchainStreamline {
 public:
  virtual ~SwapchainStreamline() = default;
  // Called on every creation of the own swapchain; an error fails the creation with its text.
  [[nodiscard]] virtual zb::Status SetDevice(WGPUDevice device) = 0;
  virtual void ArmReflex() = 0;
  // Streamline's proxy of the factory that frame generation makes its swapchain with.
  [[nodiscard]] virtual zb::Status UpgradeFactory() = 0;
  // Streamline's proxy of `swapchain`: the target that then receives the presents (it may be the
  // same object).
  [[nodiscard]] virtual zb::Result<std::shared_ptr<zpresent::SwapchainTarget>> UpgradeSwapchain(
      const std::shared_ptr<zpresent::SwapchainTarget>& swapchain) = 0;
  // Sends `marker` with the current frame token; false, with nothing sent, when there is none.
  virtual bool SetMarker(PclMarker marker) = 0;
};

struct FrameGenSwapchainRequest {
  zcompose::CompositionTarget* composition = nullptr;  // the window
  WGPUDevice device = nullptr;
  zpresent::PresentTargetDesc desc;
  bool proxy_factory = false;  // make it with Streamline's proxy factory
  // "wrap": the composition swapchain to wrap; null for "new" and "hwnd".
  std::shared_ptr<zpresent::SwapchainTarget> wrap;
};

struct FrameGenSwapchain {
  std::shared_ptr<zpresent::SwapchainTarget> swapchain;
  std::optional<PresentMonitor> monitor;  // started on that swapchain
};

class SwapchainFrameGen {
 public:
  virtual ~SwapchainFrameGen() = default;
  virtual FrameGenVariant variant() const = 0;
  // Set by the page set-up: frame generation starts only when the page switches it on.
  virtual bool page_driven() const = 0;
  virtual void set_page_driven(bool page_driven) = 0;
  virtual uint64_t frame_count() const = 0;
  // The frame-generation context's size; none without a context.
  virtual std::optional<std::pair<uint32_t, uint32_t>> context_size() const = 0;
  virtual void set_context_size(uint32_t width, uint32_t height) = 0;
  [[nodiscard]] virtual zb::Result<FrameGenSwapchain> CreateSwapchain(
      const FrameGenSwapchainRequest& request) = 0;
  virtual void ReleaseSwapchain() = 0;
  virtual void DestroyContext() = 0;
  // At present, when no frame-generation preparation was recorded for the frame.
  virtual void SkipFrame() = 0;
  // Returns once the frame-generation swapchain has shown every frame it was given, so that its
  // back buffers may be destroyed or resized.
  virtual void WaitForPresents() {}
  virtual nlohmann::ordered_json StatsJson(bool reset) = 0;
};

}  // namespace zantrel_host::presentation
