// FidelityFX work recorded on the host's command list, and the per-frame frame-generation
// configuration. The caller fills the descriptor's fields; the wrapper sets its header (no next
// descriptor) and the command list, makes one call and names a failure after it.
#pragma once

#include "base/result.h"
#include "host/src/upscale/ffx.h"

namespace zantrel_host {

// "ffxDispatch(upscale)".
[[nodiscard]] zb::Status FfxDispatchUpscale(const FfxApi& api, ZvFfxContext context,
                                            const ZvCommandList& list,
                                            ZvFfxDispatchUpscaleDesc& desc);

// "ffxDispatch(framegeneration prepare)".
[[nodiscard]] zb::Status FfxDispatchFramegenPrepare(const FfxApi& api, ZvFfxContext context,
                                                    const ZvCommandList& list,
                                                    ZvFfxDispatchFramegenPrepareDesc& desc);

// "ffxConfigure(framegeneration)". Async workloads are allowed exactly when FfxAsyncWorkloads()
// says so at this call, whatever the caller set.
[[nodiscard]] zb::Status FfxConfigureFramegen(const FfxApi& api, ZvFfxContext context,
                                              ZvFfxConfigureFramegenDesc& desc);

}  // namespace zantrel_host
