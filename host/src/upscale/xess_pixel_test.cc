// One XeSS execute through the binding on lavapipe: the signed stand-in records its upscale on
// the host's encoder, and the read-back output matches a CPU reference of the same mapping.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "host/src/upscale/upscale_pixel_fixture.h"
#include "host/src/upscale/vendor_sdk.h"
#include "host/src/upscale/xess.h"
#include "platform/signature/trust.h"

namespace zantrel_host {
namespace {

using XessPixelTest = UpscalePixelTest;

TEST_F(XessPixelTest, ExecuteUpscalesTheCheckerboardAtTheJitteredPosition) {
  const std::string log = ::testing::TempDir() + "xess-pixel-calls.log";
  ::setenv("ZANTREL_STANDIN_LOG", log.c_str(), 1);
  auto loaded = LoadXess(ZANTREL_TESTKEYS_DIR, zsig::BuiltInTrust());
  ASSERT_TRUE(loaded.ok()) << loaded.error().Text();
  const Xess& xess = **loaded;
  auto made = XessCreate(xess, device_.get(), 106, kOutW, kOutH, XessInitFlags(0));
  ASSERT_TRUE(made.ok()) << made.error().Text();
  XessState state{made->context};
  ExpectUpscaledCheckerboard([&](WGPUCommandEncoder encoder) {
    ZvXessExecuteParams params{};
    params.color_texture = color_.get();
    params.output_texture = output_.get();
    params.jitter_offset_x = kJitterX;
    params.jitter_offset_y = kJitterY;
    params.exposure_scale = 1.0f;
    params.input_width = kIn;
    params.input_height = kIn;
    const zb::Status done = XessExecute(xess, state, {device_.get(), encoder}, params, 0, 0);
    ASSERT_TRUE(done.ok()) << done.error().Text();
  });
  XessDestroy(xess, state);
  ::unsetenv("ZANTREL_STANDIN_LOG");
}

}  // namespace
}  // namespace zantrel_host
