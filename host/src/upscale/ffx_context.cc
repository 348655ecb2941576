/*
 * Creates upscaling and frame-generation contexts by linking descriptors through their headers and
 * handing the head of the chain to api.create_context. Each chain is built from its tail, because
 * a header stores the address of the descriptor after it. The descriptors and the device view are
 * locals, so the pointers among them hold only until the function returns.
 */
#include "host/src/upscale/ffx_context.h"

#include "host/src/upscale/vendor_device.h"

namespace zantrel_host {

zb::Result<ZvFfxContext> FfxCreateUpscale(const FfxApi& api, WGPUDevice device, uint32_t flags,
                                          ZvFfxSize max_render, ZvFfxSize max_upscale,
                                          std::optional<uint64_t> version_id) {
  // Kept as a named local because backend holds what view.get() returns, so the view has to stay
  // in scope past create_context.
  const VendorDeviceView view(device);
  ZvFfxBackendDesc backend{{ZV_FFX_DESC_BACKEND, nullptr}, view.get()};
  ZvFfxApiVersionDesc version{{ZV_FFX_DESC_UPSCALE_VERSION, &backend.header},
                              ZV_FFX_UPSCALE_API_VERSION};
  // Built even without version_id, but then nothing links to it and the 0 never reaches the call.
  ZvFfxOverrideVersionDesc override_version{{ZV_FFX_DESC_OVERRIDE_VERSION, &version.header},
                                            version_id.value_or(0)};
  ZvFfxCreateUpscaleDesc create{};
  // Either choice keeps the same tail: override_version already points at version, so picking it
  // only adds a link.
  create.header = {ZV_FFX_DESC_CREATE_UPSCALE,
                   version_id ? &override_version.header : &version.header};
  create.flags = FfxUpscaleFlags(flags);
  create.max_render_size = max_render;
  create.max_upscale_size = max_upscale;
  create.message = &FfxMessage;
  ZvFfxContext context = nullptr;
  TRY(FfxCheck("ffxCreateContext(upscale)",
               api.create_context(&context, &create.header, nullptr)));
  return context;
}

zb::Result<ZvFfxContext> FfxCreateFramegen(const FfxApi& api, WGPUDevice device, uint32_t flags,
                                           ZvFfxSize display, ZvFfxSize max_render,
                                           uint32_t backbuffer_format) {
  const VendorDeviceView view(device);
  ZvFfxBackendDesc backend{{ZV_FFX_DESC_BACKEND, nullptr}, view.get()};
  ZvFfxApiVersionDesc version{{ZV_FFX_DESC_FRAMEGEN_VERSION, &backend.header},
                              ZV_FFX_FRAMEGEN_API_VERSION};
  ZvFfxCreateFramegenDesc create{};
  create.header = {ZV_FFX_DESC_CREATE_FRAMEGEN, &version.header};
  create.flags = FfxFramegenFlags(flags);
  create.display_size = display;
  create.max_render_size = max_render;
  create.backbuffer_format = backbuffer_format;
  ZvFfxContext context = nullptr;
  TRY(FfxCheck("ffxCreateContext(framegeneration)",
               api.create_context(&context, &create.header, nullptr)));
  return context;
}

}  // namespace zantrel_host
