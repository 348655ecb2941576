// Streamline over the signed stand-in on lavapipe: one DLSS evaluation through the binding, whose
// stand-in records its upscale on the host's encoder with the frame's jitter, read back against a
// CPU reference; and a device on another adapter refused while the first binding stays.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "host/src/upscale/streamline.h"
#include "host/src/upscale/upscale_pixel_fixture.h"
#include "platform/signature/trust.h"

namespace zantrel_host {
namespace {

// The fixture ties the record to `device_`, the device the base fixture renders with, so textures,
// encoder and binding share one adapter. Each test starts from a record that is already bound.
class StreamlinePixelTest : public UpscalePixelTest {
 protected:
  void SetUp() override {
    UpscalePixelTest::SetUp();
    auto sl = Streamline::Init(ZANTREL_TESTKEYS_DIR, zsig::BuiltInTrust());
    ASSERT_TRUE(sl.ok()) << sl.error().Text();
    sl_ = std::move(sl).value();
    ::testing::internal::CaptureStderr();
    // A successful binding prints a line of feature states, so stderr is captured around the call
    // to keep it out of the test's output.
    const zb::Status bound = sl_->SetDevice(device_.get());
    (void)::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(bound.ok()) << bound.error().Text();
  }

  SharedStreamline sl_;
};

TEST_F(StreamlinePixelTest, DlssUpscalesTheCheckerboardAtTheFramesJitter) {
  ZvSlConstants constants{};
  constants.base = {nullptr, ZV_SL_CONSTANTS, 2};
  constants.jitter_offset[0] = kJitterX;
  constants.jitter_offset[1] = kJitterY;
  // This takes the frame's token and keeps it as current. The Evaluate below uses the same token
  // and viewport 1, which is how the jitter set here reaches that evaluation.
  ASSERT_TRUE(sl_->SetConstants(constants, 1).ok());
  ExpectUpscaledCheckerboard([&](WGPUCommandEncoder encoder) {
    ZvSlResource color{};
    color.base = {nullptr, ZV_SL_RESOURCE, 1};
    color.type = 2;
    color.native = color_.get();
    // The copy carries the header and type over, so only the native texture differs.
    ZvSlResource output = color;
    output.native = output_.get();
    ZvSlResourceTag tags[2] = {};
    tags[0].base = {nullptr, ZV_SL_RESOURCE_TAG, 1};
    tags[0].resource = &color;
    tags[0].type = 3;
    // Tag type 3 is the colour input and 4 the output. The copy again keeps the header, and
    // resource and type are then replaced.
    tags[1] = tags[0];
    tags[1].resource = &output;
    tags[1].type = 4;
    const zb::Status done = sl_->Evaluate(kSlFeatureDlss, 1, tags, {device_.get(), encoder});
    ASSERT_TRUE(done.ok()) << done.error().Text();
  });
}

TEST_F(StreamlinePixelTest, ADeviceOnAnotherAdapterIsRefusedAndTheFirstStays) {
  auto null_adapter =
      zplatform::gpu::RequestAdapter(instance_.get(), zplatform::gpu::Backend::kNull);
  ASSERT_TRUE(null_adapter.ok()) << null_adapter.error().Text();
  auto null_device = zplatform::gpu::CreateDevice(instance_.get(), null_adapter->get(), {});
  ASSERT_TRUE(null_device.ok()) << null_device.error().Text();
  const zb::Status refused = sl_->SetDevice(null_device->get());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, "Streamline is bound to another D3D12 device");
  EXPECT_EQ(sl_->device(), device_.get());
  // Binding the first device again succeeds because its adapter still matches, which shows that
  // the refusal left the stored identity alone.
  EXPECT_TRUE(sl_->SetDevice(device_.get()).ok());
}

}  // namespace
}  // namespace zantrel_host
