/*
 * Completes descriptors the caller has filled and passes them to the API's dispatch or configure
 * entry, with FfxCheck turning the return code into a Status.
 */
#include "host/src/upscale/ffx_dispatch.h"

namespace zantrel_host {

zb::Status FfxDispatchUpscale(const FfxApi& api, ZvFfxContext context, const ZvCommandList& list,
                              ZvFfxDispatchUpscaleDesc& desc) {
  desc.header = {ZV_FFX_DESC_DISPATCH_UPSCALE, nullptr};
  // The address stays in desc after the return, so it dangles once a temporary list is gone; each
  // call sets it anew.
  desc.command_list = &list;
  return FfxCheck("ffxDispatch(upscale)", api.dispatch(&context, &desc.header));
}

zb::Status FfxDispatchFramegenPrepare(const FfxApi& api, ZvFfxContext context,
                                      const ZvCommandList& list,
                                      ZvFfxDispatchFramegenPrepareDesc& desc) {
  desc.header = {ZV_FFX_DESC_DISPATCH_FRAMEGEN_PREPARE, nullptr};
  desc.command_list = &list;
  return FfxCheck("ffxDispatch(framegeneration prepare)", api.dispatch(&context, &desc.header));
}

zb::Status FfxConfigureFramegen(const FfxApi& api, ZvFfxContext context,
                                ZvFfxConfigureFramegenDesc& desc) {
  desc.header = {ZV_FFX_DESC_CONFIGURE_FRAMEGEN, nullptr};
  desc.allow_async_workloads = FfxAsyncWorkloads();
  // The API gets the address of this function's own copy, so the caller's handle cannot change.
  return FfxCheck("ffxConfigure(framegeneration)", api.configure(&context, &desc.header));
}

}  // namespace zantrel_host
