// The own swapchain's link to Streamline over the signed stand-in, on the Null back end: the
// swapchain's proxy (or the swapchain itself) with its references balanced, the window factory's
// proxy kept by the record, and the present markers, which need a frame token.
#include "host/src/upscale/streamline_swapchain.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

#include "host/src/upscale/streamline_test_fixture.h"
#include "platform/compose/composition_target.h"
#include "platform/present/headless/headless_output.h"
#include "platform/present/present_target.h"
#include "platform/window/fake/fake_event_loop.h"

namespace zantrel_host {
namespace {

using ::testing::ElementsAre;

class StreamlineSwapchainTest : public StreamlineTest {
 protected:
  void SetUp() override {
    StreamlineTest::SetUp();
    if (HasFatalFailure()) return;
    auto loop = zplatform::window::FakeEventLoop::Create();
    ASSERT_TRUE(loop.ok());
    loop_ = std::move(loop).value();
    zplatform::window::WindowDesc window_desc;
    window_desc.client_size = {64, 32};
    auto window = loop_->CreateWindow(window_desc);
    ASSERT_TRUE(window.ok());
    auto composition = zcompose::CompositionTarget::Create(std::move(window).value(), nullptr);
    ASSERT_TRUE(composition.ok());
    composition_ = std::move(composition).value();
  }

  // The link over a Streamline bound through it to a new Null device.
  std::unique_ptr<StreamlineSwapchainLink> Link(const std::string& behaviour = "{}") {
    auto sl = Init(behaviour);
    EXPECT_TRUE(sl.ok()) << sl.error().Text();
    if (!sl.ok()) return nullptr;
    sl_ = std::move(sl).value();
    auto link = std::make_unique<StreamlineSwapchainLink>(sl_, composition_);
    device_ = MakeDevice();
    ::testing::internal::CaptureStderr();
    const zb::Status bound = link->SetDevice(device_.get());
    (void)::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(bound.ok()) << bound.error().Text();
    EXPECT_EQ(sl_->device(), device_.get());
    Calls();
    return link;
  }

  std::shared_ptr<zpresent::PresentTarget> Target() {
    zpresent::PresentTargetDesc desc;
    desc.width = 64;
    desc.height = 32;
    auto made = zpresent::PresentTarget::Create(
        device_.get(), desc, std::make_unique<zpresent::HeadlessOutput>(), {});
    EXPECT_TRUE(made.ok()) << made.error().Text();
    return made.ok() ? std::move(made).value() : nullptr;
  }

  std::unique_ptr<zplatform::window::EventLoop> loop_;
  std::shared_ptr<zcompose::CompositionTarget> composition_;
  SharedStreamline sl_;
};

TEST_F(StreamlineSwapchainTest, TheSwapchainComesBackAsAProxyOrAsItself) {
  for (const bool proxy : {true, false}) {
    auto link = Link(proxy ? "{}" : R"({"proxy": false})");
    ASSERT_TRUE(link);
    std::shared_ptr<zpresent::PresentTarget> target = Target();
    ASSERT_TRUE(target);
    auto upgraded = link->UpgradeSwapchain(target);
    ASSERT_TRUE(upgraded.ok()) << upgraded.error().Text();
    EXPECT_EQ(upgraded->get() == target.get(), !proxy);
    EXPECT_EQ((*upgraded)->width(), 64u);
    // Only the proxy holds the target besides the test; dropping it balances every reference.
    upgraded->reset();
    EXPECT_EQ(target.use_count(), 1) << proxy;
    std::vector<std::string> expected = {std::string("slUpgradeInterface interface=target proxy=") +
                                         (proxy ? "yes" : "no")};
    // The stand-in's proxy ends with its last reference.
    if (proxy) expected.push_back("proxy.destroyed");
    EXPECT_EQ(Calls(), expected);
  }
}

TEST_F(StreamlineSwapchainTest, AFailedUpgradeKeepsNothing) {
  auto link = Link(R"({"results": {"slUpgradeInterface": 17}})");
  ASSERT_TRUE(link);
  std::shared_ptr<zpresent::PresentTarget> target = Target();
  ASSERT_TRUE(target);
  auto upgraded = link->UpgradeSwapchain(target);
  ASSERT_FALSE(upgraded.ok());
  EXPECT_EQ(upgraded.error().message, "slUpgradeInterface: eErrorMissingProxy (17)");
  EXPECT_EQ(target.use_count(), 1);
  const zb::Status factory = link->UpgradeFactory();
  ASSERT_FALSE(factory.ok());
  EXPECT_EQ(sl_->proxy_factory(), nullptr);
  EXPECT_EQ(composition_.use_count(), 2);  // the test's and the link's
}

TEST_F(StreamlineSwapchainTest, TheRecordKeepsTheUpgradedFactory) {
  auto link = Link();
  ASSERT_TRUE(link);
  ASSERT_TRUE(link->UpgradeFactory().ok());
  ZvPresentFactory* factory = sl_->proxy_factory();
  ASSERT_NE(factory, nullptr);
  EXPECT_EQ(factory->table->interface_id, uint32_t{ZV_INTERFACE_PRESENT_FACTORY});
  EXPECT_THAT(Calls(), ElementsAre("slUpgradeInterface interface=factory proxy=no"));
  // Another upgrade replaces it; the record's end releases the last one.
  ASSERT_TRUE(link->UpgradeFactory().ok());
  link.reset();
  sl_.reset();
  EXPECT_EQ(composition_.use_count(), 1);
}

TEST_F(StreamlineSwapchainTest, MarkersNeedAFrameToken) {
  auto link = Link();
  ASSERT_TRUE(link);
  EXPECT_FALSE(link->SetMarker(presentation::PclMarker::kPresentStart));
  ASSERT_TRUE(sl_->SetConstants(ZvSlConstants{}, 1).ok());
  EXPECT_TRUE(link->SetMarker(presentation::PclMarker::kPresentStart));
}

}  // namespace
}  // namespace zantrel_host
