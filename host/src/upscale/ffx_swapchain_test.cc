// The FidelityFX swap-chain wrappers over the signed stand-ins on the Null back end: the host's
// own present target wrapped, or a new one made through the host's factory, given back as a
// present target of the host's; references of the exported target counted through a proxy.
#include "host/src/upscale/ffx_swapchain.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "host/src/upscale/ffx_test_fixture.h"
#include "platform/compose/composition_target.h"
#include "platform/present/headless/headless_output.h"
#include "platform/vendor/present/testing/counting_proxy.h"
#include "platform/vendor/present/vendor_present.h"
#include "platform/window/fake/fake_event_loop.h"
#include "platform/window/fake/fake_window.h"

namespace zantrel_host {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Provides a 64x32 headless present target for the wrap tests and, on request, a factory over a
// fake window for the tests that create a new swap chain.
class FfxSwapchainTest : public FfxFixture {
 protected:
  void SetUp() override {
    FfxFixture::SetUp();
    // A fatal failure in the base set-up only leaves that function, so it is checked here before
    // `device_` is used.
    if (HasFatalFailure()) return;
    zpresent::PresentTargetDesc desc;
    desc.width = 64;
    desc.height = 32;
    auto made = zpresent::PresentTarget::Create(
        device_.get(), desc, std::make_unique<zpresent::HeadlessOutput>(), {});
    ASSERT_TRUE(made.ok()) << made.error().Text();
    target_ = std::move(made).value();
  }

  // The window's composition and the host's factory over it (one reference, the test's).
  ZvPresentFactory* MakeFactory() {
    // The steps here use EXPECT because the ASSERT macros return without a value, which a function
    // returning a pointer cannot do.
    auto loop = zplatform::window::FakeEventLoop::Create();
    EXPECT_TRUE(loop.ok());
    loop_ = std::move(loop).value();
    zplatform::window::WindowDesc window_desc;
    window_desc.client_size = {640, 480};
    auto window = loop_->CreateWindow(window_desc);
    EXPECT_TRUE(window.ok());
    auto composition = zcompose::CompositionTarget::Create(std::move(window).value(), nullptr);
    EXPECT_TRUE(composition.ok());
    composition_ = std::move(composition).value();
    return zvendor::ExportPresentFactory(composition_);
  }

  // The size differs from both the 64x32 target and the 640x480 window, so a swap chain reporting
  // 320x200 can only have taken it from this description.
  static ZvPresentTargetDesc Buffers() {
    return {320, 200, WGPUTextureFormat_BGRA8Unorm, WGPUTextureUsage_RenderAttachment, 3};
  }

  std::shared_ptr<zpresent::PresentTarget> target_;
  std::unique_ptr<zplatform::window::FakeEventLoop> loop_;
  // Kept by the fixture so that a test can look at the content the factory gave the window.
  std::shared_ptr<zcompose::CompositionTarget> composition_;
};

// Follows one wrapped target from creation through a present to teardown. The proxy counts the
// references and presents that reach the exported target, which shows both that the API's swap
// chain forwards to it and that each reference taken is returned.
TEST_F(FfxSwapchainTest, WrapGivesTheApisSwapchainBackAndBalancesReferences) {
  const FfxApi& api = Load();
  auto counts = std::make_shared<zvendor::testing::ProxyCounts>();
  ZvPresentTarget* exported =
      zvendor::testing::MakeCountingProxy(zvendor::ExportPresentTarget(target_), counts);
  auto wrapped = FfxCreateSwapchainWrap(api, exported, device_.get());
  ASSERT_TRUE(wrapped.ok()) << wrapped.error().Text();
  // Reading the log also empties it, so each later check sees just the calls made since the
  // previous one. The chain shows the wrap descriptor first and the version descriptor linked
  // behind it.
  EXPECT_THAT(Calls(), ElementsAre("ffxCreateContext chain=0x30001,0x3000b allocation=none",
                                   "swapchain wrap swapchain=given queue=given"));
  std::shared_ptr<zpresent::SwapchainTarget> swapchain = wrapped->swapchain;
  ASSERT_NE(swapchain, nullptr);
  EXPECT_NE(swapchain.get(), target_.get());  // the API's own object, seen through the interface
  EXPECT_EQ(swapchain->width(), 64u);
  // The present is logged at once by the API's swap chain, but the count on the wrapped target is
  // checked only after the wait, since another thread does that work.
  ASSERT_TRUE(swapchain->Present(0, 0).ok());
  EXPECT_THAT(Calls(), ElementsAre("swapchain present sync=0"));

  // The API's presenter thread presents the wrapped target; the wait returns after it did.
  FfxWaitForPresents(api, wrapped->context);
  EXPECT_THAT(Calls(), ElementsAre("ffxDispatch desc=0x30007",
                                   "swapchain wait for presents next=none"));
  EXPECT_EQ(counts->presents, 1u);
  // The API's object, for the frame-generation configuration, is neither the host's target nor
  // the proxy it was given.
  ASSERT_NE(wrapped->object.get(), nullptr);
  EXPECT_NE(wrapped->object.get(), exported);
  ZvFfxContext context = wrapped->context;
  // Everything that can hold the API's swap chain has to go before the counts are compared: the
  // context, both shared pointers and the interface reference.
  FfxDestroy(api, context);
  swapchain.reset();
  wrapped->swapchain.reset();
  wrapped->object = PresentObject();
  // The API's reference went with its swap chain; only the test's own one is left.
  EXPECT_EQ(counts->add_refs, 1u);
  // The single added reference is the one the wrapper took for the API. It has been returned, yet
  // the proxy lives on until the test releases its own below.
  EXPECT_EQ(counts->releases, 1u);
  EXPECT_FALSE(counts->destroyed);
  exported->table->Release(exported);
  EXPECT_TRUE(counts->destroyed);
}

// A failed wrap gives back the extra reference, unless the API already put its own swap chain in
// its place.
TEST_F(FfxSwapchainTest, AFailedWrapReleasesItsExtraReferenceOnlyWhileItsPointerIsUnchanged) {
  // Both cases fail creation with result 3. In the first the slot still names the exported target,
  // so one release is expected; in the second it was replaced, so the wrapper must leave the count
  // alone.
  const struct {
    const char* behaviour;
    uint32_t releases;
  } cases[] = {
      {R"({"results": {"ffxCreateContext": 3}})", 1},
      {R"({"results": {"ffxCreateContext": 3}, "wrap_replaces_on_failure": true})", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.behaviour);
    const FfxApi& api = Load(c.behaviour);
    auto counts = std::make_shared<zvendor::testing::ProxyCounts>();
    ZvPresentTarget* exported =
        zvendor::testing::MakeCountingProxy(zvendor::ExportPresentTarget(target_), counts);
    auto wrapped = FfxCreateSwapchainWrap(api, exported, device_.get());
    ASSERT_FALSE(wrapped.ok());
    EXPECT_EQ(wrapped.error().message,
              "ffxCreateContext(swapchain wrap): FFX_API_RETURN_ERROR_RUNTIME_ERROR");
    EXPECT_EQ(counts->add_refs, 1u);
    EXPECT_EQ(counts->releases, c.releases);
    exported->table->Release(exported);
  }
}

// Creates one swap chain from each kind of description, using the same factory for both, and
// checks what reached the API as well as what came back.
TEST_F(FfxSwapchainTest, NewAndForWindowMakeTheirSwapchainThroughTheFactory) {
  const FfxApi& api = Load();
  ZvPresentFactory* factory = MakeFactory();
  // Only the address of this variable matters: it stands for a window handle, and the log merely
  // records that the given one arrived.
  int window = 0;

  ZvFfxSwapchainDesc desc{};
  desc.buffers = Buffers();
  desc.output_window = &window;
  desc.windowed = true;
  auto made = FfxCreateSwapchainNew(api, desc, factory, device_.get());
  ASSERT_TRUE(made.ok()) << made.error().Text();
  EXPECT_THAT(Calls(), ElementsAre("ffxCreateContext chain=0x30005,0x3000b allocation=none",
                                   "swapchain new window=given size=320x200 buffers=3 windowed=1"
                                   " factory=given queue=given"));
  EXPECT_EQ(made->swapchain->width(), 320u);
  EXPECT_EQ(made->swapchain->height(), 200u);
  // The API's swap chain forwards to the target the factory made the window's content.
  ASSERT_NE(composition_->swapchain_content(), nullptr);
  EXPECT_NE(made->swapchain.get(), composition_->swapchain_content().get());
  // The two objects are different, as checked above, so an equal buffer count is a sign that the
  // API's swap chain passes the question on to the factory's target.
  EXPECT_EQ(made->swapchain->buffer_count(), composition_->swapchain_content()->buffer_count());
  ZvFfxContext context = made->context;
  FfxDestroy(api, context);

  ZvFfxSwapchainDesc1 desc1{};
  desc1.buffers = Buffers();
  desc1.alpha_mode = 3;
  auto for_window = FfxCreateSwapchainForWindow(api, &window, desc1, factory, device_.get());
  ASSERT_TRUE(for_window.ok()) << for_window.error().Text();
  // The first two entries belong to the destruction of the earlier context, since the log has not
  // been read since then.
  EXPECT_THAT(Calls(), ElementsAre("ffxDestroyContext", "swapchain destroy",
                                   "ffxCreateContext chain=0x30006,0x3000b allocation=none",
                                   "swapchain for window window=given size=320x200 buffers=3"
                                   " alpha=3 fullscreen=none factory=given queue=given"));
  EXPECT_EQ(for_window->swapchain->width(), 320u);
  context = for_window->context;
  FfxDestroy(api, context);
  // Release returns the remaining count, so 0 shows that neither creation left a reference to the
  // factory behind.
  EXPECT_EQ(factory->table->Release(factory), 0u);
}

// Covers two kinds of failure on both paths. With no swap chain delivered, a context was already
// made and must be destroyed; with an error result from creation there is no context, and no
// destroy call may appear.
TEST_F(FfxSwapchainTest, FailuresOfNewAndForWindowLeaveNoContext) {
  ZvFfxSwapchainDesc desc{};
  desc.buffers = Buffers();
  ZvFfxSwapchainDesc1 desc1{};
  desc1.buffers = Buffers();
  int window = 0;
  const struct {
    const char* behaviour;
    bool for_window;
    const char* error;
    bool destroyed;  // a context was made, and went again
  } cases[] = {
      {R"({"no_swapchain": true})", false, "ffxCreateContext(swapchain new): no swapchain", true},
      {R"({"no_swapchain": true})", true, "ffxCreateContext(swapchain for hwnd): no swapchain",
       true},
      {R"({"results": {"ffxCreateContext": 4}})", false,
       "ffxCreateContext(swapchain new): FFX_API_RETURN_NO_PROVIDER", false},
      {R"({"results": {"ffxCreateContext": 7}})", true,
       "ffxCreateContext(swapchain for hwnd): FFX_API_RETURN_PROVIDER_NO_SUPPORT_NEW_DESCTYPE",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    const FfxApi& api = Load(c.behaviour);
    // Each case gets a new factory, whose last reference is released at the end of the loop body.
    ZvPresentFactory* factory = MakeFactory();
    auto made = c.for_window
                    ? FfxCreateSwapchainForWindow(api, &window, desc1, factory, device_.get())
                    : FfxCreateSwapchainNew(api, desc, factory, device_.get());
    ASSERT_FALSE(made.ok());
    EXPECT_EQ(made.error().message, c.error);
    bool destroyed = false;
    // The log also holds the creation entries, so it is searched for the destroy call and not
    // compared as a whole.
    for (const std::string& call : Calls()) destroyed |= call == "ffxDestroyContext";
    EXPECT_EQ(destroyed, c.destroyed);
    EXPECT_EQ(factory->table->Release(factory), 0u);
  }
}

// Forces the dispatch to fail and checks that the call is still made and that the context can be
// destroyed normally afterwards.
TEST_F(FfxSwapchainTest, WaitForPresentsIgnoresItsResult) {
  const FfxApi& api = Load(R"({"results": {"ffxDispatch": 3}})");
  ZvPresentTarget* exported = zvendor::ExportPresentTarget(target_);
  auto wrapped = FfxCreateSwapchainWrap(api, exported, device_.get());
  ASSERT_TRUE(wrapped.ok()) << wrapped.error().Text();
  // Throws away the entries from creation, so that the next check sees the dispatch alone.
  Calls();
  FfxWaitForPresents(api, wrapped->context);
  // In the successful wrap test a second entry describes the wait itself; here the forced result
  // leaves just the dispatch entry.
  EXPECT_THAT(Calls(), ElementsAre("ffxDispatch desc=0x30007"));
  ZvFfxContext context = wrapped->context;
  FfxDestroy(api, context);
  exported->table->Release(exported);
}

}  // namespace
}  // namespace zantrel_host
