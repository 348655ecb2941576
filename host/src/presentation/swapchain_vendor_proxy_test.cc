// The own swapchain through a vendor's proxy, on lavapipe and headless: Streamline hands back a
// counting proxy of the host's exported target (as its interposer would), frames reach the
// host's target through it, and every reference the proxy took is given back once the swapchain
// is unconfigured. Handing back the host's own object means no proxy.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "host/src/presentation/swapchain.h"
#include "host/src/presentation/swapchain_messages.h"
#include "platform/compose/composition_target.h"
#include "platform/gpu/adapter.h"
#include "platform/gpu/device.h"
#include "platform/gpu/instance.h"
#include "platform/gpu/testing/readback.h"
#include "platform/vendor/present/testing/counting_proxy.h"
#include "platform/vendor/present/vendor_present.h"
#include "platform/window/fake/fake_event_loop.h"

namespace zantrel_host::presentation {
namespace {

using namespace zplatform::gpu;
namespace msg = swapchain_msg;

// Window, swapchain and readback all use this size, so the pixel check covers the whole back
// buffer.
constexpr uint32_t kSize = 64;
constexpr uint8_t kColor[4] = {30, 160, 90, 255};  // BGRA in memory

// Only UpgradeSwapchain does anything here. SetDevice still has to return Ok, since an error from
// it fails the creation of the swapchain.
class ProxyStreamline final : public SwapchainStreamline {
 public:
  zb::Status SetDevice(WGPUDevice) override { return zb::Ok(); }
  void ArmReflex() override {}
  zb::Status UpgradeFactory() override { return zb::Ok(); }
  zb::Result<std::shared_ptr<zpresent::SwapchainTarget>> UpgradeSwapchain(
      const std::shared_ptr<zpresent::SwapchainTarget>& swapchain) override {
    // The target is exported to the vendor interface first, because that is the form a proxy
    // wraps. Whichever object comes out, the host's own or the counting proxy, is then adopted
    // back into a SwapchainTarget.
    ZvPresentTarget* exported = zvendor::ExportPresentTarget(swapchain);
    return zvendor::AdoptPresentTarget(
        same_object ? exported : zvendor::testing::MakeCountingProxy(exported, counts));
  }
  // False is the interface's answer for "no frame token, nothing sent", so presents here run
  // without markers.
  bool SetMarker(PclMarker) override { return false; }

  // Read when the swapchain is configured, so a test must set it before calling Make.
  bool same_object = false;
  // Shared with the proxy, so the counts can still be read after the proxy is destroyed.
  std::shared_ptr<zvendor::testing::ProxyCounts> counts =
      std::make_shared<zvendor::testing::ProxyCounts>();
};

class SwapchainVendorProxyTest : public ::testing::Test {
 protected:
  // Each step needs the handle made before it. A failed ASSERT leaves SetUp at once, and gtest
  // then skips the test body, so tests may use the members unchecked.
  void SetUp() override {
    auto instance = CreateInstance();
    ASSERT_TRUE(instance.ok()) << instance.error().Text();
    instance_ = std::move(instance).value();
    auto adapter = RequestAdapter(instance_.get(), Backend::kVulkan);
    ASSERT_TRUE(adapter.ok()) << adapter.error().Text();
    adapter_ = std::move(adapter).value();
    auto device = CreateDevice(instance_.get(), adapter_.get(), {});
    ASSERT_TRUE(device.ok()) << device.error().Text();
    device_ = std::move(device).value();
    auto loop = zplatform::window::FakeEventLoop::Create();
    ASSERT_TRUE(loop.ok());
    loop_ = std::move(loop).value();
    zplatform::window::WindowDesc desc;
    desc.client_size = {kSize, kSize};
    auto window = loop_->CreateWindow(desc);
    ASSERT_TRUE(window.ok());
    auto composition = zcompose::CompositionTarget::Create(std::move(window).value(), nullptr);
    ASSERT_TRUE(composition.ok());
    composition_ = std::move(composition).value();
  }

  // A failed Configure is only an EXPECT, because ASSERT cannot be used in a function that returns
  // a value. Callers therefore check configured() for null before using it.
  std::shared_ptr<OwnSwapchain> Make(std::shared_ptr<ProxyStreamline> streamline) {
    SwapchainEnvironment environment;
    // Every lookup through this hook finds nothing, so variables set on the test machine cannot
    // change the result through it.
    environment.env = [](std::string_view) { return std::optional<std::string>(); };
    // Each line is copied into a string, as the view may not outlive the call. The lambda holds
    // the fixture, which outlives the swapchain local to a test.
    environment.print = [this](std::string_view line) { lines_.emplace_back(line); };
    auto swapchain = OwnSwapchain::New(composition_, PresentMode::kImmediate, 1, kSize, kSize,
                                       std::move(streamline), nullptr, environment);
    SwapchainConfig config;
    config.format = WGPUTextureFormat_BGRA8Unorm;
    // RenderAttachment is for the pass in Clear, CopySrc for reading the pixels back in
    // WrongPixels.
    config.usage = WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopySrc;
    const zb::Status configured = swapchain->Configure(device_.get(), config);
    EXPECT_TRUE(configured.ok()) << configured.error().Text();
    return swapchain;
  }

  // Fills the texture with kColor by an empty render pass: the load operation does the clearing
  // and nothing is drawn.
  void Clear(WGPUTexture texture) {
    TextureViewHandle view(wgpuTextureCreateView(texture, nullptr));
    CommandEncoderHandle encoder(wgpuDeviceCreateCommandEncoder(device_.get(), nullptr));
    WGPURenderPassColorAttachment attachment{};
    attachment.view = view.get();
    // A zeroed descriptor would name slice 0, which WebGPU rejects for a view that is not 3D.
    attachment.depthSlice = WGPU_DEPTH_SLICE_UNDEFINED;
    attachment.loadOp = WGPULoadOp_Clear;
    attachment.storeOp = WGPUStoreOp_Store;
    // The clear value is in RGBA order while kColor is BGRA, hence indices 2, 1, 0: red 90/255,
    // green 160/255, blue 30/255. The format is plain Unorm, so the same bytes come back.
    attachment.clearValue = {kColor[2] / 255.0, kColor[1] / 255.0, kColor[0] / 255.0,
                             kColor[3] / 255.0};
    WGPURenderPassDescriptor pass_descriptor{};
    pass_descriptor.colorAttachmentCount = 1;
    pass_descriptor.colorAttachments = &attachment;
    RenderPassEncoderHandle pass(wgpuCommandEncoderBeginRenderPass(encoder.get(), &pass_descriptor));
    wgpuRenderPassEncoderEnd(pass.get());
    CommandBufferHandle commands(wgpuCommandEncoderFinish(encoder.get(), nullptr));
    QueueHandle queue(wgpuDeviceGetQueue(device_.get()));
    const WGPUCommandBuffer submitted[] = {commands.get()};
    wgpuQueueSubmit(queue.get(), 1, submitted);
  }

  // Pixels of `texture` that differ from kColor, described; empty when all match.
  std::string WrongPixels(WGPUTexture texture) {
    // A failed readback returns its error text, which is not empty and so fails the caller's
    // comparison too.
    auto bytes = zplatform::gpu::testing::ReadTexture(instance_.get(), device_.get(), texture,
                                                      kSize, kSize);
    if (!bytes.ok()) return bytes.error().Text();
    for (uint32_t i = 0; i < kSize * kSize; ++i) {
      // Rows are taken as tightly packed, 4 bytes a pixel: pixel 65 is row 1, column 1, at byte
      // 260. The first mismatch ends the search.
      const uint8_t* pixel = bytes->data() + size_t{i} * 4;
      if (std::memcmp(pixel, kColor, 4) != 0) {
        return "pixel " + std::to_string(i) + " = " + std::to_string(pixel[0]) + " " +
               std::to_string(pixel[1]) + " " + std::to_string(pixel[2]) + " " +
               std::to_string(pixel[3]);
      }
    }
    return "";
  }

  bool Printed(const std::string& line) const {
    return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
  }

  // Members are destroyed in reverse order, so the composition goes before the event loop, and
  // both before the device, adapter and instance.
  InstanceHandle instance_;
  AdapterHandle adapter_;
  Device device_;
  std::unique_ptr<zplatform::window::FakeEventLoop> loop_;
  std::shared_ptr<zcompose::CompositionTarget> composition_;
  std::vector<std::string> lines_;
};

TEST_F(SwapchainVendorProxyTest, FramesReachTheHostsTargetThroughTheProxy) {
  auto streamline = std::make_shared<ProxyStreamline>();
  auto swapchain = Make(streamline);
  ASSERT_NE(swapchain->configured(), nullptr);
  EXPECT_TRUE(Printed(msg::StreamlineProxy(false))) << "[host] own swapchain: Streamline proxy yes";
  const SwapchainBuffers& record = *swapchain->configured();
  EXPECT_NE(record.present.get(), record.base.get());
  // The composition shows the host's own target, not the proxy.
  EXPECT_EQ(composition_->swapchain_content().get(), record.base.get());

  auto current = swapchain->GetCurrentTexture();
  ASSERT_TRUE(current.ok()) << current.error().Text();
  // Taken before Present, which may move the current index on to another buffer.
  const uint32_t index = record.base->CurrentBackBufferIndex();
  Clear(current->texture);
  const zb::Status presented = swapchain->Present();
  ASSERT_TRUE(presented.ok()) << presented.error().Text();

  EXPECT_EQ(streamline->counts->presents, 1u);
  EXPECT_GE(streamline->counts->get_buffers, 1u);
  auto count = record.base->LastPresentCount();
  ASSERT_TRUE(count.ok());
  EXPECT_EQ(*count, 1u) << "the present reached the host's target";
  // Read from the host's target rather than through the proxy, which shows that the buffer drawn
  // to was the host's own.
  auto shown = record.base->GetBuffer(index);
  ASSERT_TRUE(shown.ok()) << shown.error().Text();
  EXPECT_EQ(WrongPixels(shown->get()), "");

  // The configured record holds the proxy, so the reference counts balance only after this;
  // `record` must not be used from here on.
  swapchain->Unconfigure();
  EXPECT_TRUE(streamline->counts->destroyed);
  // The proxy is born with one reference that no AddRef counted: 2 AddRefs, for example, need 3
  // Releases.
  EXPECT_EQ(streamline->counts->add_refs + 1, streamline->counts->releases.load())
      << "every AddRef has its Release, and the first reference was given back";
}

TEST_F(SwapchainVendorProxyTest, TheHostsOwnObjectBackMeansNoProxy) {
  auto streamline = std::make_shared<ProxyStreamline>();
  streamline->same_object = true;
  auto swapchain = Make(streamline);
  ASSERT_NE(swapchain->configured(), nullptr);
  EXPECT_TRUE(Printed(msg::StreamlineProxy(true))) << "[host] own swapchain: Streamline proxy no (same object)";
  // With no proxy between them, the target that is presented to and the host's target are one
  // object.
  EXPECT_EQ(swapchain->configured()->present.get(), swapchain->configured()->base.get());
}

}  // namespace
}  // namespace zantrel_host::presentation
