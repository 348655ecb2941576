/*
 * Three ways of creating a swap-chain context share one ending. Each builds a descriptor linked to
 * a version descriptor and gives the API a pointer slot for the resulting present target; on
 * success `Adopt` turns the slot's content into the host's view of it plus a counted reference to
 * the interface object. Wrapping differs in that its slot starts out naming the caller's target,
 * so it has to settle an extra reference when creation fails. The waiting function serves teardown
 * and must run while the context still exists.
 */
#include "host/src/upscale/ffx_swapchain.h"

#include <string>
#include <string_view>
#include <utility>

#include "host/src/upscale/messages.h"
#include "host/src/upscale/vendor_device.h"
#include "platform/vendor/present/vendor_present.h"

namespace zantrel_host {
namespace {

// These names open the error texts, so a failure tells which of the three creation paths it came
// from.
constexpr std::string_view kWrapCall = "ffxCreateContext(swapchain wrap)";
constexpr std::string_view kNewCall = "ffxCreateContext(swapchain new)";
constexpr std::string_view kForWindowCall = "ffxCreateContext(swapchain for hwnd)";

// Takes over the API's reference to `made`; without one, or when it is no present target, the
// context goes again.
zb::Result<FfxSwapchain> Adopt(const FfxApi& api, std::string_view call, ZvFfxContext context,
                               ZvPresentTarget* made) {
  // Creation can succeed and still leave the slot empty. The context exists by then, so it is
  // destroyed before the error is returned.
  if (made == nullptr) {
    FfxDestroy(api, context);
    return zb::MakeError(zb::ErrorKind::kInternal, upscale_msg::FfxNoSwapchain(call));
  }
  // Adopting the host's own object gives up the interface object; this reference keeps it.
  PresentObject object(made);
  auto adopted = zvendor::AdoptPresentTarget(made);
  if (!adopted.ok()) {
    // The caller never receives the context on this path, so it has to be destroyed here; `object`
    // drops its own reference as the function returns.
    FfxDestroy(api, context);
    return zb::MakeError(zb::ErrorKind::kInternal,
                         upscale_msg::FfxUnusableSwapchain(call, adopted.error().message));
  }
  return FfxSwapchain{context, std::move(adopted).value(), std::move(object)};
}

}  // namespace

// The added reference is paired with the release in the destructor; a null object takes none and
// releases none.
PresentObject::PresentObject(ZvPresentTarget* object) : object_(object) {
  if (object_ != nullptr) object_->table->AddRef(object_);
}
PresentObject::~PresentObject() {
  if (object_ != nullptr) object_->table->Release(object_);
}
// The source is left null, so its destructor does not release the reference that moved here.
PresentObject::PresentObject(PresentObject&& other) noexcept
    : object_(std::exchange(other.object_, nullptr)) {}
PresentObject& PresentObject::operator=(PresentObject&& other) noexcept {
  // Without this check, moving an object onto itself would release its reference and then keep the
  // pointer as if it still held one.
  if (this != &other) {
    if (object_ != nullptr) object_->table->Release(object_);
    object_ = std::exchange(other.object_, nullptr);
  }
  return *this;
}

zb::Result<FfxSwapchain> FfxCreateSwapchainWrap(const FfxApi& api, ZvPresentTarget* swapchain,
                                                WGPUDevice device) {
  const VendorDeviceView queue(device);
  // This reference is meant for the API, so the caller's own one stays with the caller whatever
  // the outcome.
  swapchain->table->AddRef(swapchain);
  // The slot works both ways: it names the host's target going in, and whatever the API put there
  // coming out. Comparing it with `swapchain` after a failure shows whether it was replaced.
  ZvPresentTarget* slot = swapchain;
  ZvFfxApiVersionDesc version{{ZV_FFX_DESC_SWAPCHAIN_VERSION, nullptr},
                              ZV_FFX_SWAPCHAIN_API_VERSION};
  ZvFfxSwapchainWrapDesc wrap{{ZV_FFX_DESC_SWAPCHAIN_WRAP, &version.header}, &slot, queue.get()};
  ZvFfxContext context = nullptr;
  const int32_t code = api.create_context(&context, &wrap.header, nullptr);
  if (code != ZV_FFX_OK) {
    // A pointer the API already replaced names its object now, not our extra reference.
    if (slot == swapchain) swapchain->table->Release(swapchain);
    return FfxCheck(kWrapCall, code).error();
  }
  return Adopt(api, kWrapCall, context, slot);
}

zb::Result<FfxSwapchain> FfxCreateSwapchainNew(const FfxApi& api, const ZvFfxSwapchainDesc& desc,
                                               ZvPresentFactory* factory, WGPUDevice device) {
  const VendorDeviceView queue(device);
  ZvPresentTarget* made = nullptr;
  ZvFfxApiVersionDesc version{{ZV_FFX_DESC_SWAPCHAIN_VERSION, nullptr},
                              ZV_FFX_SWAPCHAIN_API_VERSION};
  ZvFfxSwapchainNewDesc create{{ZV_FFX_DESC_SWAPCHAIN_NEW, &version.header}, &made, &desc,
                               factory, queue.get()};
  ZvFfxContext context = nullptr;
  // A failed creation returns here, before `made` is looked at, so there is nothing to adopt or
  // destroy.
  TRY(FfxCheck(kNewCall, api.create_context(&context, &create.header, nullptr)));
  return Adopt(api, kNewCall, context, made);
}

zb::Result<FfxSwapchain> FfxCreateSwapchainForWindow(const FfxApi& api, void* window,
                                                     const ZvFfxSwapchainDesc1& desc,
                                                     ZvPresentFactory* factory,
                                                     WGPUDevice device) {
  const VendorDeviceView queue(device);
  ZvPresentTarget* made = nullptr;
  ZvFfxApiVersionDesc version{{ZV_FFX_DESC_SWAPCHAIN_VERSION, nullptr},
                              ZV_FFX_SWAPCHAIN_API_VERSION};
  ZvFfxSwapchainForWindowDesc create{{ZV_FFX_DESC_SWAPCHAIN_FOR_WINDOW, &version.header},
                                     &made,
                                     window,
                                     &desc,
                                     nullptr,
                                     factory,
                                     queue.get()};
  ZvFfxContext context = nullptr;
  TRY(FfxCheck(kForWindowCall, api.create_context(&context, &create.header, nullptr)));
  return Adopt(api, kForWindowCall, context, made);
}

void FfxWaitForPresents(const FfxApi& api, ZvFfxContext swapchain_context) {
  ZvFfxHeader wait{ZV_FFX_DESC_SWAPCHAIN_WAIT_FOR_PRESENTS, nullptr};
  (void)api.dispatch(&swapchain_context, &wait);
}

}  // namespace zantrel_host
