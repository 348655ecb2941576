// The present-target adapters on the Null back end: the host's own object comes back as itself,
// a vendor's proxy is seen through the interface with every call and reference accounted for,
// and the factory's targets become the window's swapchain content.
#include "platform/vendor/present/vendor_present.h"

#include <gtest/gtest.h>

#include "platform/compose/composition_target.h"
#include "platform/gpu/null_backend_fixture.h"
#include "platform/present/headless/headless_output.h"
#include "platform/vendor/present/testing/counting_proxy.h"
#include "platform/window/fake/fake_event_loop.h"
#include "platform/window/fake/fake_window.h"

namespace zvendor {
namespace {

// Gives each test a 64x32 present target with headless output on a Null back end device. target_
// is the only lasting owner of that target, which lets the tests read leaked references from its
// use count.
class VendorPresentTest : public zplatform::gpu::NullBackendTest {
 protected:
  void SetUp() override {
    NullBackendTest::SetUp();
    // A fatal assertion in the base SetUp returns from that function only, so it has to be checked
    // here before a device is made.
    if (HasFatalFailure()) return;
    device_ = MakeDevice();
    zpresent::PresentTargetDesc desc;
    desc.width = 64;
    desc.height = 32;
    auto made = zpresent::PresentTarget::Create(
        device_.get(), desc, std::make_unique<zpresent::HeadlessOutput>(), {});
    ASSERT_TRUE(made.ok()) << made.error().Text();
    target_ = std::move(made).value();
  }

  // Declared before target_ so that it is destroyed after the target made on it.
  zplatform::gpu::Device device_;
  std::shared_ptr<zpresent::PresentTarget> target_;
};

TEST_F(VendorPresentTest, TheHostsOwnObjectComesBackAsItself) {
  // Watches without owning, so it can show at the end that no hidden reference keeps the target
  // alive.
  std::weak_ptr<zpresent::PresentTarget> watch = target_;
  ZvPresentTarget* exported = ExportPresentTarget(target_);
  EXPECT_EQ(exported->table->interface_id, uint32_t{ZV_INTERFACE_PRESENT_TARGET});
  // Adoption uses up the one reference from the export, so `exported` must not be touched after
  // this line.
  auto adopted = AdoptPresentTarget(exported);
  ASSERT_TRUE(adopted.ok());
  EXPECT_EQ(adopted->get(), target_.get());
  // The interface object is gone: only the host's own references remain.
  adopted->reset();
  // An interface object left alive would still hold its shared pointer and make this 2.
  EXPECT_EQ(target_.use_count(), 1);
  target_.reset();
  EXPECT_TRUE(watch.expired());
}

TEST_F(VendorPresentTest, AProxyIsSeenThroughTheInterfaceAndBalancesItsReferences) {
  auto counts = std::make_shared<testing::ProxyCounts>();
  // The proxy takes over the exported object's only reference. `counts` is shared, so it can still
  // be read after the proxy is gone.
  ZvPresentTarget* proxy = testing::MakeCountingProxy(ExportPresentTarget(target_), counts);
  auto adopted = AdoptPresentTarget(proxy);
  ASSERT_TRUE(adopted.ok());
  std::shared_ptr<zpresent::SwapchainTarget> seen = std::move(adopted).value();
  // The proxy has a table of its own, so adoption builds an adapter instead of unwrapping the
  // host's target.
  EXPECT_NE(seen.get(), target_.get());

  EXPECT_EQ(seen->width(), 64u);
  EXPECT_EQ(seen->height(), 32u);
  EXPECT_EQ(seen->buffer_count(), target_->buffer_count());
  EXPECT_EQ(seen->format(), target_->format());
  EXPECT_EQ(seen->device(), device_.get());
  // Equal numbers show that the descriptor is passed through the proxy and the adapter, not
  // duplicated.
  EXPECT_EQ(seen->FrameLatencyWaitable().Fd(), target_->FrameLatencyWaitable().Fd());

  auto buffer = seen->GetBuffer(seen->CurrentBackBufferIndex());
  ASSERT_TRUE(buffer.ok()) << buffer.error().Text();
  auto own = target_->GetBuffer(target_->CurrentBackBufferIndex());
  ASSERT_TRUE(own.ok());
  // Both sides are asked for the current back buffer with no present in between, so they must name
  // the same texture.
  EXPECT_EQ(buffer->get(), own->get());

  ASSERT_TRUE(seen->Present(0, 0).ok());
  ASSERT_TRUE(seen->Present(0, 0).ok());
  auto count = seen->LastPresentCount();
  ASSERT_TRUE(count.ok());
  EXPECT_EQ(*count, 2u);
  ASSERT_TRUE(seen->SetMaximumFrameLatency(2).ok());
  EXPECT_EQ(seen->maximum_frame_latency(), 2u);
  EXPECT_EQ(counts->presents, 2u);
  // placeholder
  EXPECT_EQ(counts->get_buffers, 1u);

  // A failed call carries the vendor's own text.
  counts->fail_present = "device lost";
  // This third Present comes after the count of 2 was checked above, so it doesn't disturb that
  // number.
  auto failed = seen->Present(0, 0);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message, "Present failed (-1): device lost");
  // The host's target refuses what it refuses, through the proxy.
  auto refused = seen->ResizeBuffers(1, 64, 32);
  ASSERT_FALSE(refused.ok());
  // Only the prefix built by the adapter is compared; the host's reason after it may change
  // freely.
  EXPECT_NE(refused.error().message.find("ResizeBuffers failed (-1): "), std::string::npos);

  // `seen` is the last holder of the adapter, whose destructor releases the proxy, which in turn
  // releases the exported object.
  seen.reset();
  EXPECT_TRUE(counts->destroyed);
  // The proxy starts with one reference that no AddRef counted, so a balanced life has one more
  // release than adds: 0 adds go with 1 release.
  EXPECT_EQ(counts->add_refs + 1, counts->releases.load());
  EXPECT_EQ(target_.use_count(), 1);
}

TEST_F(VendorPresentTest, TheFactoryMakesTheWindowsSwapchainContent) {
  auto loop = zplatform::window::FakeEventLoop::Create();
  ASSERT_TRUE(loop.ok());
  zplatform::window::WindowDesc window_desc;
  window_desc.client_size = {640, 480};
  auto window = (*loop)->CreateWindow(window_desc);
  ASSERT_TRUE(window.ok());
  auto composition = zcompose::CompositionTarget::Create(std::move(window).value(), nullptr);
  ASSERT_TRUE(composition.ok());

  ZvPresentFactory* factory = ExportPresentFactory(*composition);
  EXPECT_EQ(factory->table->interface_id, uint32_t{ZV_INTERFACE_PRESENT_FACTORY});
  const ZvDevice device{{0, 0, 0}, device_.get(), nullptr};
  const ZvPresentTargetDesc desc{320, 200, WGPUTextureFormat_BGRA8Unorm,
                                 WGPUTextureUsage_RenderAttachment, 3};
  ZvPresentTarget* made = nullptr;
  // The factory's failure text is streamed only when the create fails.
  ASSERT_EQ(factory->table->CreatePresentTarget(factory, &device, &desc, &made), ZV_OK)
      << factory->table->GetLastFailure(factory);
  ASSERT_NE(made, nullptr);
  uint32_t w = 0, h = 0;
  made->table->GetSize(made, &w, &h);
  EXPECT_EQ(w, 320u);
  EXPECT_EQ(h, 200u);

  // Uses up the reference the factory gave, so `made` needs no Release of its own.
  auto adopted = AdoptPresentTarget(made);
  ASSERT_TRUE(adopted.ok());
  // The factory's target is an exported host object, so adoption unwraps it to the very target the
  // composition now shows.
  EXPECT_EQ(adopted->get(), (*composition)->swapchain_content().get());

  // A copy of the accepted descriptor with one field changed, so the refusal can only come from
  // the buffer count.
  ZvPresentTargetDesc bad = desc;
  bad.buffer_count = 99;
  EXPECT_LT(factory->table->CreatePresentTarget(factory, &device, &bad, &made), 0);
  EXPECT_STRNE(factory->table->GetLastFailure(factory), "");
  // Zero means this was the last reference: neither the successful create nor the refused one left
  // one behind on the factory.
  EXPECT_EQ(factory->table->Release(factory), 0u);
}

}  // namespace
}  // namespace zvendor
