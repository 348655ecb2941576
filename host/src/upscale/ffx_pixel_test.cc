// One FSR upscale dispatch through the FidelityFX binding on lavapipe: the signed upscaler
// stand-in records its upscale on the host's encoder, and the read-back output matches a CPU
// reference of the same mapping.
#include <gtest/gtest.h>

#include "host/src/upscale/ffx_context.h"
#include "host/src/upscale/ffx_dispatch.h"
#include "host/src/upscale/ffx_resource.h"
#include "host/src/upscale/upscale_pixel_fixture.h"
#include "host/src/upscale/vendor_sdk.h"
#include "platform/signature/trust.h"

namespace zantrel_host {
namespace {

using FfxPixelTest = UpscalePixelTest;

TEST_F(FfxPixelTest, DispatchUpscalesTheCheckerboardAtTheJitteredPosition) {
  auto loaded = LoadFfx(ZANTREL_TESTKEYS_DIR, zsig::BuiltInTrust());
  ASSERT_TRUE(loaded.ok()) << loaded.error().Text();
  const FfxApi& api = (*loaded)->api;
  auto made = FfxCreateUpscale(api, device_.get(), 0, {kIn, kIn}, {kOutW, kOutH}, std::nullopt);
  ASSERT_TRUE(made.ok()) << made.error().Text();
  ZvFfxContext context = *made;
  ExpectUpscaledCheckerboard([&](WGPUCommandEncoder encoder) {
    ZvFfxDispatchUpscaleDesc desc{};
    desc.color = FfxResource(color_.get(), ZV_FFX_RESOURCE_STATE_COMPUTE_READ);
    desc.output = FfxResource(output_.get(), ZV_FFX_RESOURCE_STATE_UNORDERED_ACCESS);
    desc.jitter_offset = {kJitterX, kJitterY};
    desc.motion_vector_scale = {float(kIn), float(kIn)};
    desc.render_size = {kIn, kIn};
    desc.upscale_size = {kOutW, kOutH};
    desc.frame_time_delta_ms = 16.6f;
    desc.pre_exposure = 1;
    const zb::Status done = FfxDispatchUpscale(api, context, {device_.get(), encoder}, desc);
    ASSERT_TRUE(done.ok()) << done.error().Text();
  });
  FfxDestroy(api, context);
}

}  // namespace
}  // namespace zantrel_host
