// Making FidelityFX upscaling and frame-generation contexts: each wrapper builds its descriptor
// chain on the stack, makes one ffxCreateContext call and names a failure after the call. A
// failure leaves no context behind; a context made here belongs to the caller, who destroys it
// with FfxDestroy.
#pragma once

#include <cstdint>
#include <optional>

#include "base/result.h"
#include "host/src/upscale/ffx.h"

namespace zantrel_host {

// Chain 0x10000, 0x5 (only with `version_id`), 0x1000b, 0x2; the flags get the debug checking
// when messages are on, and the message callback is always FfxMessage.
[[nodiscard]] zb::Result<ZvFfxContext> FfxCreateUpscale(const FfxApi& api, WGPUDevice device,
                                                        uint32_t flags, ZvFfxSize max_render,
                                                        ZvFfxSize max_upscale,
                                                        std::optional<uint64_t> version_id);

// Chain 0x20001, 0x2000e, 0x2; flags as FfxFramegenFlags makes them. `backbuffer_format` is a
// surface format of the resource descriptions (FfxSurfaceFormat).
[[nodiscard]] zb::Result<ZvFfxContext> FfxCreateFramegen(const FfxApi& api, WGPUDevice device,
                                                         uint32_t flags, ZvFfxSize display,
                                                         ZvFfxSize max_render,
                                                         uint32_t backbuffer_format);

}  // namespace zantrel_host
