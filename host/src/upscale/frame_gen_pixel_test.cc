// Frame generation's captures on lavapipe, end to end: the own swapchain presents through the
// stand-in's swap chain, a pattern moves 4 pixels a frame with its motion, every present is
// captured and written as a file, and each generated frame read back from its file matches the
// CPU reference G(x) = (previous(x + m/2) + current(x - m/2)) / 2 within 2/255.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "host/src/presentation/swapchain.h"
#include "host/src/upscale/frame_gen.h"
#include "host/src/upscale/upscaler_host.h"
#include "host/src/upscale/vendor_sdk.h"
#include "platform/compose/composition_target.h"
#include "platform/gpu/adapter.h"
#include "platform/gpu/device.h"
#include "platform/gpu/instance.h"
#include "platform/present/gpu_errors.h"
#include "host/src/upscale/framegen_reference_fixture.h"
#include "platform/signature/trust.h"
#include "platform/window/fake/fake_event_loop.h"
#include "platform/window/fake/fake_window.h"

namespace zantrel_host {
namespace {

namespace gpu = zplatform::gpu;
namespace fs = std::filesystem;

using namespace framegen_reference;

// The RGBA pixels of a capture file (blue, green, red, 255 each, rows top down).
Image FromBitmap(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                   std::istreambuf_iterator<char>()};
  Image image;
  // A missing, short or wrongly sized file gives an empty image, so the loop below never reads
  // past the end and the comparison gets no pixels.
  if (bytes.size() != 54 + kWidth * kHeight * 4) return image;
  for (size_t i = 54; i < bytes.size(); i += 4) {
    // Swaps blue and red back, so the result has the byte order of the images that were drawn.
    image.insert(image.end(), {bytes[i + 2], bytes[i + 1], bytes[i], bytes[i + 3]});
  }
  return image;
}

// Runs the whole path once: draw, prepare, present, copy, write the file, read it back. The
// in-between frames are checked against a formula computed on the CPU, so an error in motion sign,
// channel order, row order or numbering shows as a pixel difference.
TEST(FrameGenPixelTest, CapturedInBetweenFramesFollowTheFormula) {
  auto instance = gpu::CreateInstance();
  ASSERT_TRUE(instance.ok()) << instance.error().Text();
  auto adapter = gpu::RequestAdapter(instance->get(), gpu::Backend::kVulkan);
  ASSERT_TRUE(adapter.ok()) << adapter.error().Text();
  // The error hook refers to both by reference; declared before the device, they outlive it.
  std::mutex mutex;
  std::vector<std::string> errors;
  gpu::DeviceOptions options;
  // Dispatches are timed only on a device with this feature, so asking for it runs the timing path
  // as well.
  options.features = {WGPUFeatureName_TimestampQuery};
  options.hooks.on_uncaptured_error = [&](WGPUErrorType, std::string_view message) {
    std::lock_guard lock(mutex);
    errors.emplace_back(message);
  };
  auto made_device = gpu::CreateDevice(instance->get(), adapter->get(), std::move(options));
  ASSERT_TRUE(made_device.ok()) << made_device.error().Text();
  gpu::Device device = std::move(made_device).value();
  gpu::QueueHandle queue(wgpuDeviceGetQueue(device.get()));
  auto ffx = LoadFfx(ZANTREL_TESTKEYS_DIR, zsig::BuiltInTrust());
  ASSERT_TRUE(ffx.ok()) << ffx.error().Text();

  auto loop = zplatform::window::FakeEventLoop::Create();
  ASSERT_TRUE(loop.ok());
  zplatform::window::WindowDesc window_desc;
  window_desc.client_size = {kWidth, kHeight};
  auto window = (*loop)->CreateWindow(window_desc);
  ASSERT_TRUE(window.ok());
  auto composition = zcompose::CompositionTarget::Create(std::move(window).value(), nullptr);
  ASSERT_TRUE(composition.ok());

  // The process id keeps runs at the same time out of each other's files.
  const fs::path dir = fs::path(::testing::TempDir()) / ("fg-pixels-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  auto frame_gen = std::make_shared<FrameGen>(*ffx, FrameGenVariant::kHwnd,
                                              FrameGenOptions{nullptr, [](std::string_view) {}, nullptr});
  // Has to come before ArmCapture, which refuses to work without a prefix.
  frame_gen->set_capture_prefix((dir / "cap").string());
  auto host = std::make_shared<UpscalerHost>(nullptr, *ffx, nullptr, frame_gen);
  auto own = presentation::OwnSwapchain::New(
      *composition, presentation::PresentMode::kImmediate, 1, kWidth, kHeight, nullptr, frame_gen,
      {[](std::string_view) { return std::optional<std::string>(); }, nullptr,
       [](std::string_view) {}});
  presentation::SwapchainConfig config;
  // The format matches the byte order of the images written below, and makes the capture swap red
  // and blue for the file.
  config.format = WGPUTextureFormat_RGBA8Unorm;
  config.usage = WGPUTextureUsage_RenderAttachment;
  // Comes before Set, which fails as long as there is no swapchain.
  ASSERT_TRUE(own->Configure(device.get(), config).ok());

  UpscalerDevice fg_device;
  fg_device.instance = zpresent::InstanceOf(device.get());
  // The handle releases its reference when it goes, so it gets one of its own here; `device` and
  // `queue` keep theirs.
  wgpuDeviceAddRef(device.get());
  fg_device.device.reset(device.get());
  wgpuQueueAddRef(queue.get());
  fg_device.queue.reset(queue.get());
  auto on = frame_gen->Set(*host, fg_device, true, 0);
  ASSERT_TRUE(on.ok()) << on.error().Text();

  // Motion: the uv offset from the current frame to the previous one, everywhere.
  const auto texture = [&](WGPUTextureFormat format, WGPUTextureUsage usage) {
    WGPUTextureDescriptor desc{};
    desc.usage = usage;
    desc.dimension = WGPUTextureDimension_2D;
    desc.size = {kWidth, kHeight, 1};
    desc.format = format;
    desc.mipLevelCount = 1;
    desc.sampleCount = 1;
    return gpu::TextureHandle(wgpuDeviceCreateTexture(device.get(), &desc));
  };
  const auto write = [&](WGPUTexture target, const void* data, uint32_t texel_bytes) {
    WGPUTexelCopyTextureInfo destination{};
    destination.texture = target;
    destination.aspect = WGPUTextureAspect_All;
    WGPUTexelCopyBufferLayout layout{};
    // Rows are tight: a queue write does not need the 256-byte row alignment that buffer copies
    // do.
    layout.bytesPerRow = kWidth * texel_bytes;
    layout.rowsPerImage = kHeight;
    const WGPUExtent3D size{kWidth, kHeight, 1};
    wgpuQueueWriteTexture(queue.get(), &destination, data, size_t{kWidth} * kHeight * texel_bytes,
                          &layout, &size);
  };
  gpu::TextureHandle motion = texture(WGPUTextureFormat_RG32Float,
                                      WGPUTextureUsage_TextureBinding | WGPUTextureUsage_CopyDst);
  std::vector<float> motion_data(size_t{kWidth} * kHeight * 2, 0.0f);
  // Sets the x of each pair and leaves y at 0. Times the width this is -kStep pixels, the same
  // motion the reference is given below: the pattern moves right, so its previous place lies to
  // the left.
  for (size_t i = 0; i < motion_data.size(); i += 2) motion_data[i] = -float(kStep) / kWidth;
  // 8 bytes a texel: two 32-bit floats.
  write(motion.get(), motion_data.data(), 8);
  // Never written, so it reads as zeros; the formula does not use depth.
  gpu::TextureHandle depth = texture(WGPUTextureFormat_R32Float, WGPUTextureUsage_TextureBinding);

  // Two presents a frame, one generated and one real. Arming cuts the count at kMaxCaptures, so
  // kFrames can be at most half of that.
  ASSERT_TRUE(frame_gen->ArmCapture(2 * kFrames).ok());
  // The fifth value is the reset flag, left at 0: the first frame's reset comes from switching
  // generation on.
  const std::vector<float> params = {0, 0, 1, 1, 0, 0.1f, 1000, 1, 1, 0, 0, 0,
                                     0, 1, 0, 1, 0, 0, 0, 0, -1};
  for (uint64_t id = 1; id <= kFrames; ++id) {
    auto current = own->GetCurrentTexture();
    ASSERT_TRUE(current.ok());
    const Image image = FrameImage(id);
    write(current->texture, image.data(), 4);
    // Prepare takes handles that give up a reference each, so every frame adds one per texture
    // before the call.
    wgpuTextureAddRef(depth.get());
    wgpuTextureAddRef(motion.get());
    // The prepare belongs to the present that follows it; a frame presented without one is counted
    // as skipped.
    const zb::Status prepared =
        frame_gen->Prepare(*host, fg_device, {gpu::TextureHandle(depth.get()), false, "depth"},
                           {gpu::TextureHandle(motion.get()), false, "motion"}, params);
    ASSERT_TRUE(prepared.ok()) << prepared.error().Text();
    ASSERT_TRUE(own->Present().ok());
  }
  // Needs no wait before it, as it waits for the presents itself.
  auto written = frame_gen->WriteCaptures();
  ASSERT_TRUE(written.ok()) << written.error().Text();
  ASSERT_EQ((*written)["files"].size(), 2 * kFrames);

  for (uint64_t id = 1; id <= kFrames; ++id) {
    SCOPED_TRACE("frame " + std::to_string(id));
    // Frame id has the numbers 2 x id - 2 (generated) and 2 x id - 1 (real): frame 1 has 00 and
    // 01, frame 6 has 10 and 11. The zero is added by hand below 10, to match the two digits of
    // the file names.
    const fs::path gen = dir / ("cap-" + std::string(id * 2 - 2 < 10 ? "0" : "") +
                                std::to_string(id * 2 - 2) + "-gen-f" + std::to_string(id) + ".bmp");
    const fs::path real = dir / ("cap-" + std::string(id * 2 - 1 < 10 ? "0" : "") +
                                 std::to_string(id * 2 - 1) + "-real-f" + std::to_string(id) + ".bmp");
    // No previous frame: the first in-between frame is the first real one.
    const Image want =
        id == 1 ? FrameImage(1) : Reference(FrameImage(id - 1), FrameImage(id), -float(kStep));
    // An empty text means the images match; otherwise it appears in the failure.
    EXPECT_EQ(Compare(FromBitmap(gen), want), "");
    // The real frame has to come through the swap chain unchanged by generation.
    EXPECT_EQ(Compare(FromBitmap(real), FrameImage(id)), "");
  }

  // Both shut down before the errors are read, so an error raised while shutting down fails the
  // test too.
  own->Unconfigure();
  frame_gen->ShutdownReport();
  {
    std::lock_guard lock(mutex);
    EXPECT_TRUE(errors.empty()) << errors.front();
  }
  // Reached only if no ASSERT stopped the test; after such a stop the files stay in place.
  fs::remove_all(dir);
}

}  // namespace
}  // namespace zantrel_host
