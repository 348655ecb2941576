// Present targets across the vendor boundary. The host hands its own objects to a vendor library
// as ZvPresentTarget / ZvPresentFactory interface objects, and sees what a vendor hands back
// (its proxy, or a swapchain of its own) as a zpresent::SwapchainTarget. Given back one of the
// host's own exported objects, the adapter answers the original target itself, so that callers
// can tell that nothing wrapped it.
//
// References: the interface objects count their own (the C interface counts); each function
// below says which reference it takes or gives.
#pragma once

#include <memory>

#include "base/result.h"
#include "platform/present/swapchain_target.h"
#include "platform/vendor/abi/zv_present.h"

namespace zcompose {
class CompositionTarget;
}

namespace zvendor {

// A new interface object (one reference, the caller's) over `target`.
ZvPresentTarget* ExportPresentTarget(std::shared_ptr<zpresent::SwapchainTarget> target);

// A new factory (one reference, the caller's) whose targets become `composition`'s swapchain
// content.
ZvPresentFactory* ExportPresentFactory(std::shared_ptr<zcompose::CompositionTarget> composition);

// Takes over the caller's reference to `object`: the original target when `object` is one the
// host exported, else an adapter over the vendor's object.
[[nodiscard]] zb::Result<std::shared_ptr<zpresent::SwapchainTarget>> AdoptPresentTarget(
    ZvPresentTarget* object);

}  // namespace zvendor
