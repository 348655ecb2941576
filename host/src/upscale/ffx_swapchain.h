// FidelityFX frame-generation swap chains: wrapping the host's own present target, or a new one
// made through the host's present factory for the window. Each wrapper builds its descriptor
// chain (with the swap-chain version 0x3000b) on the stack and makes one ffxCreateContext call.
// What the API gives back is seen as a present target of the host's (the host's own target when
// the API handed that back unwrapped). A failure leaves no context behind.
#pragma once

#include <memory>

#include "base/result.h"
#include "host/src/upscale/ffx.h"
#include "platform/present/swapchain_target.h"
#include "platform/vendor/abi/zv_present.h"

namespace zantrel_host {

// One reference to a present-target interface object.
class PresentObject {
 public:
  PresentObject() = default;
  // Takes a reference of its own to `object`.
  explicit PresentObject(ZvPresentTarget* object);
  ~PresentObject();
  PresentObject(PresentObject&& other) noexcept;
  PresentObject& operator=(PresentObject&& other) noexcept;
  PresentObject(const PresentObject&) = delete;
  PresentObject& operator=(const PresentObject&) = delete;

  ZvPresentTarget* get() const { return object_; }

 private:
  ZvPresentTarget* object_ = nullptr;
};

struct FfxSwapchain {
  ZvFfxContext context = nullptr;  // the swap-chain context; the caller destroys it
  std::shared_ptr<zpresent::SwapchainTarget> swapchain;
  // The API's object behind `swapchain`, which the frame-generation configuration names.
  PresentObject object;
};

// `swapchain` is an exported host target (ExportPresentTarget); the API gets one more reference
// to it, which goes back when the call fails with the pointer still naming it. `device`'s queue
// is the game queue.
[[nodiscard]] zb::Result<FfxSwapchain> FfxCreateSwapchainWrap(const FfxApi& api,
                                                              ZvPresentTarget* swapchain,
                                                              WGPUDevice device);

[[nodiscard]] zb::Result<FfxSwapchain> FfxCreateSwapchainNew(const FfxApi& api,
                                                             const ZvFfxSwapchainDesc& desc,
                                                             ZvPresentFactory* factory,
                                                             WGPUDevice device);

// No fullscreen description is ever passed.
[[nodiscard]] zb::Result<FfxSwapchain> FfxCreateSwapchainForWindow(
    const FfxApi& api, void* window, const ZvFfxSwapchainDesc1& desc, ZvPresentFactory* factory,
    WGPUDevice device);

// Waits until the swap chain of `swapchain_context` has presented what it was given; issued
// before a frame-generation or swap-chain context is destroyed. Its result is ignored.
void FfxWaitForPresents(const FfxApi& api, ZvFfxContext swapchain_context);

}  // namespace zantrel_host
