// The canvas on the host's swapchain, from script through its four operations, on a real device
// (Dawn's Null back end). The host is a stand-in that keeps one back buffer of its own device
// texture and records what the canvas asks of it.
#include <gtest/gtest.h>

#include <v8-context.h>
#include <v8-object.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kestrine/device.h"
#include "kestrine/gpu_script_fixture.h"
#include "kestrine/hal_canvas.h"
#include "kestrine/kestrine_test_support.h"
#include "kestrine/object.h"
#include "kestrine/worker.h"
#include "kestrine/worker_jobs.h"
#include "runtime/op.h"
#include "runtime/runtime.h"

namespace kestrine {
namespace {

using hal_canvas::HalCanvas;
using hal_canvas::HalCanvasState;
using hal_canvas::HostTexture;
using hal_canvas::SwapchainConfig;

// The host alone sets the frame size. No configure call in these tests passes one, so a script
// texture that reads 1920 by 1080 shows the numbers of HostTexture reaching the binding object.
constexpr uint32_t kWidth = 1920;
constexpr uint32_t kHeight = 1080;

// A test sets refusal or present_failure to make the next calls fail, and reads the counters and
// the last configuration to learn what got through the canvas to its host. The fixture and the
// canvas share the object, so it can still be read once the runtime is gone.
class FakeHost final : public hal_canvas::HalCanvasHost {
 public:
  zb::Status Configure(WGPUInstance instance, WGPUDevice device,
                       const SwapchainConfig& config) override {
    // Counted ahead of the refusal check, so a refused call counts too. A test that finds the
    // count unchanged therefore knows that the canvas turned the script down without asking the
    // host.
    ++configures;
    last_instance = instance;
    last = config;
    // As the own swapchain does, a refused configuration leaves no swapchain behind.
    buffer.reset();
    if (!refusal.empty()) return zb::MakeError(zb::ErrorKind::kInvalidInput, refusal);
    WGPUTextureDescriptor descriptor{};
    descriptor.size = {kWidth, kHeight, 1};
    descriptor.mipLevelCount = 1;
    descriptor.sampleCount = 1;
    descriptor.dimension = WGPUTextureDimension_2D;
    descriptor.format = config.format;
    descriptor.usage = config.usage;
    descriptor.viewFormatCount = config.view_formats.size();
    descriptor.viewFormats = config.view_formats.data();
    // The view formats are lent from the caller's config, which outlives this call. The handle
    // takes over the reference that the create call returns and drops it at the next
    // configuration.
    buffer.reset(wgpuDeviceCreateTexture(device, &descriptor));
    return zb::Ok();
  }
  zb::Result<HostTexture> CurrentTexture() override {
    if (!buffer) return zb::MakeError(zb::ErrorKind::kUnavailable, "swapchain not configured");
    // Present does not touch the buffer, so successive frames get the same native texture. When a
    // test sees a new script object after a present, the canvas made it; the back buffer did not
    // change.
    return HostTexture{buffer.get(), kWidth, kHeight};
  }
  zb::Status Present() override {
    // Failed presents are counted as well, since the failure is decided after this line.
    ++presents;
    if (!present_failure.empty()) {
      return zb::MakeError(zb::ErrorKind::kInternal, present_failure);
    }
    return zb::Ok();
  }

  int configures = 0;
  int presents = 0;
  WGPUInstance last_instance = nullptr;
  SwapchainConfig last;
  // Empty means that the configuration is accepted. Otherwise the text becomes the error message,
  // and it stays in force for later calls until a test changes it.
  std::string refusal;
  std::string present_failure;
  zplatform::gpu::TextureHandle buffer;
};

// Registers the four operations under the names the scripts call. Only present also gets a fast
// entry, so its two entries have to agree on which canvas state they use.
zrt::Extension CanvasOpsExtension() {
  zrt::Extension ext;
  ext.name = "hal_canvas_test";
  ext.ops = {
      {"op_hal_canvas_configure", &hal_canvas::OpConfigure, {}},
      {"op_hal_canvas_get_current_texture", &hal_canvas::OpGetCurrentTexture, {}},
      {"op_hal_canvas_present", &hal_canvas::OpPresent,
       zrt::MakeFastEntry<&hal_canvas::OpPresentFast>()},
      {"op_hal_canvas_surface_presented", &hal_canvas::OpSurfacePresented, {}},
  };
  return ext;
}

class HalCanvasTest : public testing::GpuScriptTest {
 protected:
  // The base set-up has to come first, because the lines after it already use the runtime.
  void SetUp() override {
    GpuScriptTest::SetUp();
    host_ = std::make_shared<FakeHost>();
    canvas_ = std::make_shared<HalCanvas>(host_);
    // The state entry shares the canvas with the fixture. The fixture's own pointer lets a test
    // inspect the canvas after the entry has been replaced or torn down.
    runtime().state().Put(HalCanvasState(canvas_));
    // shown turns an outcome into one string: a plain return gives "undefined", a DOMException
    // gives its name in brackets, such as "DOMException(InvalidStateError): ...", and other errors
    // give their constructor's name. In configure the extra members are spread last, so
    // configure({format: 'r8unorm'}) replaces the default bgra8unorm.
    ASSERT_EQ(Run(R"js(
      globalThis.shown = (f) => {
        try { return String(f()); } catch (e) {
          const cls = e?.constructor?.name === 'DOMException' ? `DOMException(${e.name})`
                                                              : e?.constructor?.name;
          return `${cls}: ${e.message}`;
        }
      };
      globalThis.configure = (extra = {}) =>
          op_hal_canvas_configure({device, format: 'bgra8unorm', ...extra});
      return 'ok';
    )js"),
              "ok");
  }
  void TearDown() override {
    // The hooks that tests install capture their local variables by reference. Those are gone by
    // now, so the hook is removed before the base tear-down can cause another submit.
    SetPresentHook(nullptr);
    GpuScriptTest::TearDown();
    // The runtime's state entry let go of the frame and the configuration.
    EXPECT_FALSE(canvas_->configured());
    EXPECT_FALSE(canvas_->holds_texture());
  }
  // The first extension defines the operations and the second puts them within reach of the
  // scripts by name, so a new operation has to be added to both lists.
  void AddExtensions(std::vector<zrt::Extension>& extensions) override {
    extensions.push_back(CanvasOpsExtension());
    extensions.push_back(
        testing::Expose({"op_hal_canvas_configure", "op_hal_canvas_get_current_texture",
                         "op_hal_canvas_present", "op_hal_canvas_surface_presented"}));
  }

  // Reads a property of the script's global object, and gives undefined for a name that was not
  // set. The caller must have a Runtime::Scope open, since the result is a local handle. The
  // length is passed along because a string_view need not end in a null character.
  v8::Local<v8::Value> Global(std::string_view name) {
    v8::Local<v8::Context> context = runtime().context();
    return context->Global()
        ->Get(context,
              v8::String::NewFromUtf8(runtime().isolate(), name.data(), v8::NewStringType::kNormal,
                                      static_cast<int>(name.size()))
                  .ToLocalChecked())
        .ToLocalChecked();
  }

  std::shared_ptr<FakeHost> host_;
  std::shared_ptr<HalCanvas> canvas_;
};

// The two calls differ without a configuration: present does nothing and returns undefined, with
// the host left alone, while asking for a texture throws.
TEST_F(HalCanvasTest, BeforeAConfigurationNothingIsPresentedAndNoTextureGiven) {
  EXPECT_EQ(Run("return shown(() => op_hal_canvas_present())"), "undefined");
  EXPECT_EQ(Run("return shown(() => op_hal_canvas_get_current_texture())"),
            "DOMException(InvalidStateError): Context is not configured");
  EXPECT_EQ(host_->presents, 0);
}

// The first configuration checks the defaults: usage 0x10 is RENDER_ATTACHMENT, alpha mode 0 and
// no view formats. The second sets each of them, with 0x11 adding COPY_SRC. It is allowed because
// no frame texture was taken in between.
TEST_F(HalCanvasTest, ConfigureHandsTheHostTheImplementationsFormats) {
  ASSERT_EQ(Run("return shown(() => configure())"), "undefined");
  EXPECT_EQ(host_->last.format, WGPUTextureFormat_BGRA8Unorm);
  EXPECT_EQ(host_->last.usage, 0x10u);
  EXPECT_EQ(host_->last.alpha_mode, 0);
  EXPECT_TRUE(host_->last.view_formats.empty());
  EXPECT_NE(host_->last_instance, nullptr);
  ASSERT_EQ(Run("return shown(() => configure({format: 'rgba8unorm', usage: 0x11, "
                "alphaMode: 'premultiplied', viewFormats: ['rgba8unorm-srgb']}))"),
            "undefined");
  EXPECT_EQ(host_->last.format, WGPUTextureFormat_RGBA8Unorm);
  EXPECT_EQ(host_->last.usage, 0x11u);
  EXPECT_EQ(host_->last.alpha_mode, 1);
  ASSERT_EQ(host_->last.view_formats.size(), 1u);
  EXPECT_EQ(host_->last.view_formats[0], WGPUTextureFormat_RGBA8UnormSrgb);
  EXPECT_EQ(host_->configures, 2);
}

// A canvas state put in the place of the runtime's (the old one goes) is the one the next call
// uses, on the fast entry as on the general one.
TEST_F(HalCanvasTest, TheOperationsFollowACanvasStateThatReplacedTheirs) {
  ASSERT_EQ(Run("return shown(() => configure())"), "undefined");
  // The first state is used for a whole frame before it is replaced. An operation that held on to
  // it would keep calling host_, and the counts at the end would show it.
  ASSERT_EQ(Run("op_hal_canvas_get_current_texture(); op_hal_canvas_present(); return 'ok'"),
            "ok");
  EXPECT_EQ(host_->presents, 1);

  auto other_host = std::make_shared<FakeHost>();
  auto other = std::make_shared<HalCanvas>(other_host);
  // The new canvas brings no configuration along, so the next texture request throws until the
  // script configures again, this time through other_host.
  runtime().state().Put(HalCanvasState(other));
  EXPECT_FALSE(canvas_->configured());  // its runtime state went with the old entry
  EXPECT_EQ(Run("return shown(() => op_hal_canvas_get_current_texture())"),
            "DOMException(InvalidStateError): Context is not configured");
  ASSERT_EQ(Run("return shown(() => configure())"), "undefined");
  EXPECT_EQ(other_host->configures, 1);
  // Three frames go to the new canvas, so its host must count 3 presents while the old one stays
  // at the 1 from before the replacement.
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(Run("op_hal_canvas_get_current_texture(); op_hal_canvas_present(); return 'ok'"),
              "ok");
  }
  EXPECT_EQ(other_host->presents, 3);
  EXPECT_EQ(host_->presents, 1);
  EXPECT_EQ(host_->configures, 1);
  // The fixture's tear-down checks the canvas it made.
  runtime().state().Put(HalCanvasState(canvas_));
}

// Two kinds of failure are told apart. A bad argument is a TypeError raised during conversion,
// with the host not called; a refusal by the host becomes a plain Error that carries the host's
// own text.
TEST_F(HalCanvasTest, ConfigurationErrorsAreThrown) {
  const std::string prefix = "TypeError: Failed to execute 'UNINIT.call': ";
  EXPECT_EQ(
      Run("return shown(() => op_hal_canvas_configure({device}))"),
      prefix + "'format' of 'HalCanvasConfiguration' (Argument 2) can not be converted to a enum");
  EXPECT_EQ(Run("return shown(() => op_hal_canvas_configure())"),
            prefix +
                "Argument 2 can not be converted to 'HalCanvasConfiguration' because 'device' "
                "is required in 'HalCanvasConfiguration'");
  EXPECT_EQ(Run("return shown(() => configure({usage: 0x40000}))"),
            prefix + "'usage' of 'HalCanvasConfiguration' (Argument 2) usage is not valid");
  EXPECT_EQ(host_->configures, 0);

  host_->refusal = "canvas format r8unorm is not a swapchain format";
  EXPECT_EQ(Run("return shown(() => configure({format: 'r8unorm'}))"),
            "Error: canvas format r8unorm is not a swapchain format");
  // The canvas stayed unconfigured; the host has no swapchain now.
  EXPECT_EQ(Run("return shown(() => op_hal_canvas_get_current_texture())"),
            "DOMException(InvalidStateError): Context is not configured");
}

TEST_F(HalCanvasTest, ARefusedReconfigurationKeepsThePreviousOne) {
  ASSERT_EQ(Run("return shown(() => configure())"), "undefined");
  host_->refusal = "canvas format r8unorm is not a swapchain format";
  EXPECT_EQ(Run("return shown(() => configure({format: 'r8unorm'}))"),
            "Error: canvas format r8unorm is not a swapchain format");
  // The canvas still counts as configured, but the host dropped its buffer when it refused. The
  // next request therefore gets past the canvas's own check and fails in the host's
  // CurrentTexture, which is why the message differs from "Context is not configured".
  EXPECT_TRUE(canvas_->configured());
  EXPECT_EQ(Run("return shown(() => op_hal_canvas_get_current_texture())"),
            "Error: swapchain not configured");
}

TEST_F(HalCanvasTest, TheFrameTextureIsOneObjectUntilThePresent) {
  int hooks = 0;
  SetPresentHook([&hooks] { ++hooks; });
  // The script takes the texture twice, tries to configure while holding it, draws, presents and
  // takes the next one. The last value, 16, is the default usage 0x10 in decimal.
  EXPECT_EQ(Run(R"js(
    configure();
    const a = op_hal_canvas_get_current_texture();
    const same = a === op_hal_canvas_get_current_texture();
    const refused = shown(() => configure());
    const encoder = device.createCommandEncoder();
    encoder.beginRenderPass({colorAttachments: [{
        view: a.createView(), loadOp: 'clear', storeOp: 'store', clearValue: [1, 0, 0, 1]}]}).end();
    device.queue.submit([encoder.finish()]);
    op_hal_canvas_present();
    const b = op_hal_canvas_get_current_texture();
    return [same, refused, a !== b, b.width, b.height, b.depthOrArrayLayers, b.mipLevelCount,
            b.sampleCount, b.dimension, b.format, b.usage].join(' | ');
  )js"),
            "true | Error: configure() between getCurrentTexture() and present | true | 1920 | "
            "1080 | 1 | 1 | 1 | 2d | bgra8unorm | 16");
  // The configure call made while the frame was out was refused by the canvas itself, so the host
  // still counts just the first one.
  EXPECT_EQ(host_->configures, 1);
  EXPECT_EQ(host_->presents, 1);
  // One from the script's submit, one from the present's own.
  EXPECT_EQ(hooks, 2);
  EXPECT_EQ(Run("return uncaptured.join('|')"), "");
}

// The canvas alone keeps the frame's texture object between getCurrentTexture calls: full
// collections in between give back the same object, with what the script put on it.
TEST_F(HalCanvasTest, TheFrameTextureOutlivesCollectionsUntilThePresent) {
  // The script keeps no reference to the texture. The mark is an ordinary property on the object,
  // so a collected and remade object would answer "undefined" instead of "first".
  ASSERT_EQ(Run(R"js(
    configure();
    op_hal_canvas_get_current_texture().mark = 'first';
    return 'ok';
  )js"),
            "ok");
  CollectGarbage();
  EXPECT_EQ(Run("return String(op_hal_canvas_get_current_texture().mark)"), "first");
  CollectGarbage();
  EXPECT_EQ(Run(R"js(
    const before = op_hal_canvas_get_current_texture();
    op_hal_canvas_present();
    const after = op_hal_canvas_get_current_texture();
    after.mark = 'second';
    return [before.mark, after !== before, String(after.width)].join(' | ');
  )js"),
            "first | true | 1920");
  CollectGarbage();
  EXPECT_EQ(Run("return String(op_hal_canvas_get_current_texture().mark)"), "second");
  EXPECT_EQ(Run("op_hal_canvas_present(); return 'ok'"), "ok");
  EXPECT_EQ(host_->presents, 2);
  // The last present was not followed by another request, so the canvas has no frame left to hold.
  EXPECT_FALSE(canvas_->holds_texture());
}

// The frame is given up even though the host's present failed. Otherwise the next request would
// return the same object as a, and the comparison would be false.
TEST_F(HalCanvasTest, AFailedHostPresentIsThrownAndTheFrameIsGone) {
  host_->present_failure = "Present failed: device removed";
  EXPECT_EQ(Run(R"js(
    configure();
    const a = op_hal_canvas_get_current_texture();
    const failed = shown(() => op_hal_canvas_present());
    return `${failed} | ${a !== op_hal_canvas_get_current_texture()}`;
  )js"),
            "Error: Present failed: device removed | true");
}

// Using the old texture does not throw: the script runs on to 'used', and the misuse arrives as an
// uncaptured device error. The globals keep the texture and its view reachable past the present.
TEST_F(HalCanvasTest, TheFrameTextureAfterItsPresentIsTheInvalidStandIn) {
  ASSERT_EQ(Run(R"js(
    configure();
    globalThis.old = op_hal_canvas_get_current_texture();
    globalThis.oldView = old.createView();
    op_hal_canvas_present();
    old.createView();
    return 'used';
  )js"),
            "used");
  const std::string errors = Run("return uncaptured.join('|')");
  EXPECT_NE(errors.find("canvas texture used after present"), std::string::npos) << errors;
  // This collection runs while the globals still hold the old texture and view, and the later one
  // after they were dropped, so both objects are also released well after their frame ended.
  CollectGarbage();
  EXPECT_EQ(Run("globalThis.old = globalThis.oldView = null; return 'dropped'"), "dropped");
  CollectGarbage();
}

TEST_F(HalCanvasTest, SurfacePresentedTakesOnlyACanvasContext) {
  EXPECT_EQ(Run("return shown(() => op_hal_canvas_surface_presented({}))"),
            "TypeError: expected GPUCanvasContext");
}

TEST_F(HalCanvasTest, BindingObjectsBecomeHostHandles) {
  ASSERT_EQ(Run("configure(); globalThis.frame = op_hal_canvas_get_current_texture(); return 'ok'"),
            "ok");
  // Global returns local handles, so the scope has to be open before the first lookup and stay
  // open while they are used.
  zrt::Runtime::Scope scope(runtime());
  v8::Isolate* isolate = runtime().isolate();

  auto texture = hal_canvas::GpuTextureForHost(Global("frame"));
  ASSERT_TRUE(texture.has_value());
  // The host gets back the very texture it lent, not a copy, so it can recognise its own back
  // buffer.
  EXPECT_EQ(texture->texture.get(), host_->buffer.get());
  EXPECT_EQ(texture->format, WGPUTextureFormat_BGRA8Unorm);
  EXPECT_EQ(texture->width, kWidth);
  EXPECT_EQ(texture->height, kHeight);
  EXPECT_EQ(texture->usage, 0x10u);
  // A binding object of another type gives an empty result instead of an exception. The queue
  // passed as a device and the device passed as a canvas context are turned away the same way
  // below.
  EXPECT_FALSE(hal_canvas::GpuTextureForHost(Global("device")).has_value());

  auto device = hal_canvas::GpuDeviceForHost(isolate, Global("device"));
  ASSERT_TRUE(device.has_value());
  EXPECT_NE(device->device.get(), nullptr);
  EXPECT_NE(device->queue.get(), nullptr);
  ASSERT_TRUE(device->host_device_sync);
  device->host_device_sync();
  EXPECT_FALSE(hal_canvas::GpuDeviceForHost(isolate, Global("queue")).has_value());

  EXPECT_EQ(hal_canvas::CanvasContextOfValue(Global("device")), nullptr);
}

// The host refuses a texture that is gone: destroyed by the script, or a canvas frame's once
// presented. Both marks are read when the handle is made.
TEST_F(HalCanvasTest, HostHandlesMarkTexturesThatAreGone) {
  ASSERT_EQ(Run(R"js(
    configure();
    globalThis.frame = op_hal_canvas_get_current_texture();
    globalThis.plain = device.createTexture({size: [4, 4], format: 'rgba8unorm',
                                             usage: GPUTextureUsage.TEXTURE_BINDING});
    return 'ok';
  )js"),
            "ok");
  // Makes a new handle on each call, since an older one would keep the mark it was made with. If
  // no handle comes back, the expectation fails here and the result is false.
  const auto destroyed = [&](const char* name) {
    zrt::Runtime::Scope scope(runtime());
    auto handle = hal_canvas::GpuTextureForHost(Global(name));
    EXPECT_TRUE(handle.has_value()) << name;
    return handle.has_value() && handle->destroyed;
  };
  EXPECT_FALSE(destroyed("frame"));
  EXPECT_FALSE(destroyed("plain"));
  ASSERT_EQ(Run("plain.destroy(); op_hal_canvas_present(); return 'done'"), "done");
  EXPECT_TRUE(destroyed("frame"));
  EXPECT_TRUE(destroyed("plain"));
}

// A frame's finish and submit wait for its present, which runs them on the script thread
// without waking the sleeping device thread; a task that submits and ends without waiting has
// its submit rung at its end (the binding's checkpoint hook), and the device thread runs it.
TEST_F(HalCanvasTest, AFramesJobsRunAtItsPresentAndATasksAtItsEnd) {
  const std::thread::id script_thread = std::this_thread::get_id();
  // Both counters are atomic because the last submit of the test runs its hook on the device
  // thread while this thread polls them.
  std::atomic<int> hooks{0};
  std::atomic<int> off_thread{0};
  SetPresentHook([&] {
    ++hooks;
    if (std::this_thread::get_id() != script_thread) ++off_thread;
  });
  ASSERT_EQ(Run("configure(); return 'ok'"), "ok");
  std::shared_ptr<DeviceWorker> worker;
  {
    zrt::Runtime::Scope scope(runtime());
    worker = Unwrap<device::GPUDevice>(Global("device"))->worker;
  }
  // With no spinning the device thread goes to sleep as soon as it runs out of work. The test can
  // then wait for that sleep, and further work needs a ring to wake the thread.
  SetDeviceSpin(std::chrono::nanoseconds::zero());
  // A stopped clock: on a loaded machine the frame's posts may lie more than the hold delay
  // apart, and a ring for that reason is not what this test is about.
  SetHoldClock([] { return std::chrono::nanoseconds::zero(); });
  // Puts the real clock back through a destructor, because a failed ASSERT returns from the middle
  // of the test.
  struct RestoreClock {
    ~RestoreClock() { SetHoldClock(nullptr); }
  } restore_clock;
  // Polls every 100 microseconds for at most 20 seconds. The condition is read once more at the
  // end, so one that comes true right at the deadline still counts.
  const auto eventually = [](const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done() && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return done();
  };
  ASSERT_TRUE(eventually([&] { return worker->shared()->device_sleeping(); }));

  // The count covers the whole process, so only its change means something here. It is read once
  // the device thread sleeps, so that earlier work cannot add to it.
  const uint64_t rings = ProcessHandOffCounts().doorbell_rings;
  {
    // Makes the script run as one task that ends at the closing brace. The ring count is compared
    // after that, so a ring given at the task's end would be noticed too.
    TaskScope frame;
    ASSERT_EQ(Run(R"js(
      const encoder = device.createCommandEncoder();
      encoder.beginRenderPass({colorAttachments: [{
          view: op_hal_canvas_get_current_texture().createView(), loadOp: 'clear',
          storeOp: 'store', clearValue: [0, 0, 0, 1]}]}).end();
      device.queue.submit([encoder.finish()]);
      op_hal_canvas_present();
      return 'presented';
    )js"),
              "presented");
  }
  EXPECT_EQ(ProcessHandOffCounts().doorbell_rings, rings);
  EXPECT_EQ(hooks.load(), 2);  // the frame's submit and the present's own
  // Zero means that both submits ran on the script thread, inside the present.
  EXPECT_EQ(off_thread.load(), 0);

  // The device thread must be asleep again, so that the next submit can reach it only through a
  // ring.
  ASSERT_TRUE(eventually([&] { return worker->shared()->device_sleeping(); }));
  ASSERT_EQ(Run(R"js(
    const encoder = device.createCommandEncoder();
    device.queue.submit([encoder.finish()]);
    return 'submitted';
  )js"),
            "submitted");
  // This script does not present, so nothing runs its submit on the script thread. The third hook
  // call comes from the device thread at a time of its own, hence the wait.
  EXPECT_TRUE(eventually([&] { return hooks.load() == 3; }));
  EXPECT_EQ(off_thread.load(), 1);
  SetDeviceSpin(kDefaultDeviceSpin);
  EXPECT_EQ(Run("return uncaptured.join('|')"), "");
}

}  // namespace
}  // namespace kestrine
