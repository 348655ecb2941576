// Every upscaler kind through the registry on lavapipe: created for a 128x96 output, evaluated
// with jitter (0.5, 0) on the checkerboard, read back against the stand-ins' bilinear reference.
// DLSS-RR has guides, which only a direct evaluation (or a page) can give.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "host/src/upscale/streamline.h"
#include "host/src/upscale/upscale_pixel_fixture.h"
#include "host/src/upscale/upscaler_host.h"
#include "host/src/upscale/vendor_sdk.h"
#include "platform/signature/trust.h"

namespace zantrel_host {
namespace {

namespace fs = std::filesystem;
using Index = UpscalerEvalTextures::Index;

// Runs the registry without a page: the fixture lends its own device and textures straight to
// UpscalerHost.
class UpscalerPixelTest : public UpscalePixelTest {
 protected:
  void SetUp() override {
    UpscalePixelTest::SetUp();
    // A fatal failure in the base SetUp only returns from that function, so it has to be checked
    // here before going on.
    if (HasFatalFailure()) return;
    // The process id keeps test processes running side by side out of each other's directory, and
    // remove_all clears what an earlier process with the same id left behind.
    dir_ = fs::path(::testing::TempDir()) / ("upscaler-pixels-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    for (const char* file : {"libsl.interposer.so", "libsl.interposer.so.sig"}) {
      fs::copy_file(fs::path(ZANTREL_TESTKEYS_DIR) / file, dir_ / file);
    }
    auto sl = Streamline::Init(dir_, zsig::BuiltInTrust());
    ASSERT_TRUE(sl.ok()) << sl.error().Text();
    auto ffx = LoadFfx(ZANTREL_TESTKEYS_DIR, zsig::BuiltInTrust());
    ASSERT_TRUE(ffx.ok()) << ffx.error().Text();
    auto xess = LoadXess(ZANTREL_TESTKEYS_DIR, zsig::BuiltInTrust());
    ASSERT_TRUE(xess.ok()) << xess.error().Text();
    host_ = std::make_shared<UpscalerHost>(std::move(sl).value(), std::move(ffx).value(),
                                           std::move(xess).value());
  }
  void TearDown() override {
    // The host goes first, while the directory Streamline was initialised from still exists.
    host_.reset();
    fs::remove_all(dir_);
  }

  // Each handle takes over one reference and drops it when destroyed. The AddRef calls supply that
  // reference, without which the fixture's own would be released.
  UpscalerDevice Device() {
    UpscalerDevice device;
    wgpuInstanceAddRef(instance_.get());
    device.instance = zplatform::gpu::InstanceHandle(instance_.get());
    wgpuDeviceAddRef(device_.get());
    device.device = zplatform::gpu::DeviceHandle(device_.get());
    wgpuQueueAddRef(queue_.get());
    device.queue = zplatform::gpu::QueueHandle(queue_.get());
    return device;
  }
  // Adds a reference for the same reason as Device, so one texture can be given to many slots and
  // frames.
  static UpscalerTexture Given(const zplatform::gpu::TextureHandle& texture) {
    wgpuTextureAddRef(texture.get());
    return UpscalerTexture{zplatform::gpu::TextureHandle(texture.get()), false, "checkerboard"};
  }

  fs::path dir_;
  std::shared_ptr<UpscalerHost> host_;
};

TEST_F(UpscalerPixelTest, EveryKindUpscalesTheCheckerboard) {
  struct Case {
    const char* kind;
    const char* mode;
    int frames;
    bool guides;
  };
  const Case cases[] = {{"dlss", "quality", 20, false},
                        {"fsr", "quality", 20, false},
                        {"xess", "quality", 20, false},
                        {"dlssrr", "quality", 1, true}};
  // Only the first four of the 74 values are set, starting with the jitter; the rest stay zero.
  std::vector<float> floats(74, 0.0f);
  floats[0] = kJitterX;
  floats[1] = kJitterY;
  floats[2] = floats[3] = 1.0f;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    UpscalerCreateArgs args;
    args.kind = c.kind;
    args.mode = c.mode;
    args.width = kOutW;
    args.height = kOutH;
    args.preset = "default";
    auto made = host_->Create(Device(), args);
    ASSERT_TRUE(made.ok()) << made.error().message;
    const uint32_t id = made.value()["id"].get<uint32_t>();
    for (int frame = 0; frame < c.frames; ++frame) {
      // Built anew for each frame because Evaluate takes the set by move.
      UpscalerEvalTextures textures;
      for (const Index index : {Index::kColor, Index::kDepth, Index::kMotion}) {
        // Depth and motion get the checkerboard too; no separate textures are made for them.
        textures.textures[index] = Given(color_);
      }
      textures.textures[Index::kOutput] = Given(output_);
      if (c.guides) {
        for (const Index index : {Index::kNormalRoughness, Index::kAlbedo, Index::kSpecularAlbedo}) {
          textures.textures[index] = Given(color_);
        }
      }
      const zb::Status status = host_->Evaluate(id, std::move(textures), floats);
      ASSERT_TRUE(status.ok()) << status.error().message;
    }
    // The callback records nothing, since Evaluate has already been called for every frame.
    ExpectUpscaledCheckerboard([](WGPUCommandEncoder) {});
    // Each kind gets a new instance, so its count equals this case's frames alone: 20, or 1 for
    // "dlssrr".
    EXPECT_EQ(host_->instances().at(id).evaluates, static_cast<uint64_t>(c.frames));
    host_->Destroy(id);
  }
}

}  // namespace
}  // namespace zantrel_host
