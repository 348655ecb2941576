// The window surface and its canvas context from script, on a real device (Dawn's Null back end,
// which presents to an X11 window of an Xvfb of the test's own, in fifo only).
#include <gtest/gtest.h>

#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include "kestrine/canvas_messages.h"
#include "kestrine/canvas_test_window.h"
#include "kestrine/class_table.h"
#include "kestrine/gpu_script_fixture.h"
#include "kestrine/kestrine_test_support.h"

namespace kestrine {
namespace {

// The size of the X window. makeSurface repeats the same numbers as its defaults, and the tests
// that expect 320x240 frames depend on those defaults, so change both together.
constexpr uint32_t kWidth = 320;
constexpr uint32_t kHeight = 240;

// Makes `surface` and `ctx` for the test window; `configure(extra)` configures `ctx` with
// `device` and bgra8unorm, then the members of `extra`.
constexpr std::string_view kCanvasGlobals = R"js(
  const [win, dpy] = testWindow();
  globalThis.win = win;
  globalThis.dpy = dpy;
  globalThis.makeSurface = (width = 320, height = 240) => new UnsafeWindowSurface(
      {system: 'x11', windowHandle: win, displayHandle: dpy, width, height});
  globalThis.surface = makeSurface();
  globalThis.ctx = surface.getContext('webgpu');
  globalThis.configure = (extra = {}) =>
      ctx.configure({device, format: 'bgra8unorm', ...extra});
  globalThis.shown = (f) => {
    try { return String(f()); } catch (e) {
      const cls = e?.constructor?.name === 'DOMException' ? `DOMException(${e.name})`
                                                          : e?.constructor?.name;
      return `${cls}: ${e.message}`;
    }
  };
  return 'ok';
)js";

// Runs each script against one X11 window with a ready surface and a context that is not
// configured yet; a test calls `configure()` itself when it needs frames.
class CanvasScriptTest : public testing::GpuScriptTest {
 protected:
  // The window is started before the base SetUp so that AddExtensions has a window to hand over
  // and testWindow() returns real handles when kCanvasGlobals runs.
  void SetUp() override {
    // A value inherited from the shell would make presents synchronous, and the tests of posted
    // presents would then see exceptions.
    unsetenv("KESTRINE_SYNC_PRESENT");
    // Skipping leaves SetUp here, but gtest still calls TearDown, where resetting the empty
    // window_ does nothing.
    if (!testing::CanvasTestWindow::Available()) GTEST_SKIP() << "no Xvfb";
    auto window = testing::CanvasTestWindow::Start(kWidth, kHeight);
    ASSERT_TRUE(window.ok()) << window.error().Text();
    window_ = std::move(window).value();
    GpuScriptTest::SetUp();
    ASSERT_EQ(Run(kCanvasGlobals), "ok");
  }
  // The runtime side goes first, because its surfaces refer to the X window and display that
  // window_ owns. Clearing the variable again covers a test that set it and ended early.
  void TearDown() override {
    GpuScriptTest::TearDown();
    window_.reset();
    unsetenv("KESTRINE_SYNC_PRESENT");
  }
  // Passes a borrowed pointer: window_ keeps ownership and has to outlive the scripts that use its
  // handles.
  void AddExtensions(std::vector<zrt::Extension>& extensions) override {
    extensions.push_back(testing::CanvasTestExtension(window_.get()));
  }

  // `body` is the body of a function, so it must `return` its value; `result` is that value as
  // text.
  struct Case {
    const char* body;
    const char* result;
  };
  // The cases run in order in one runtime, so what one leaves behind, such as a configured `ctx`,
  // is there for the next. Some tests below rely on this, so reordering cases can change their
  // results.
  void Check(std::initializer_list<Case> cases) {
    for (const Case& c : cases) EXPECT_EQ(Run(c.body), c.result) << c.body;
  }

  std::unique_ptr<testing::CanvasTestWindow> window_;
};

// ---- UnsafeWindowSurface -----------------------------------------------------------------------

TEST_F(CanvasScriptTest, ConstructorReadsItsOptionsInOrder) {
  // Getters that throw reveal the order of reading: system, windowHandle, displayHandle, width,
  // height. Their exception is replaced by "missing field". An absent windowHandle is not an
  // external, but null passes that step and fails later as "Invalid parameters". Likewise 'WIN32'
  // is rejected on reading, while 'win32' is a known kind that fails only when the surface is to
  // be made. Width '800' is not converted from a string, and a 0 by 0 surface is accepted.
  Check({
      {"return shown(() => new UnsafeWindowSurface())", "TypeError: is not an object"},
      {"return shown(() => new UnsafeWindowSurface(5))", "TypeError: is not an object"},
      {"return shown(() => new UnsafeWindowSurface({system: 'WIN32'}))",
       "TypeError: Invalid system kind 'WIN32'"},
      // No system: the text "undefined", and windowHandle is never read.
      {"return shown(() => new UnsafeWindowSurface({get windowHandle() { throw 1; }}))",
       "TypeError: Invalid system kind 'undefined'"},
      {"return shown(() => new UnsafeWindowSurface({get system() { throw 1; }}))",
       "TypeError: missing field 'system'"},
      {"return shown(() => new UnsafeWindowSurface({system: 'x11'}))",
       "TypeError: expected external"},
      {"return shown(() => new UnsafeWindowSurface({system: 'x11', windowHandle: win,"
       " get displayHandle() { throw 1; }}))",
       "TypeError: missing field 'displayHandle'"},
      {"return shown(() => new UnsafeWindowSurface({system: 'x11', windowHandle: win,"
       " displayHandle: dpy, width: '800', height: 1}))",
       "TypeError: Expected u32"},
      {"return shown(() => new UnsafeWindowSurface({system: 'x11', windowHandle: win,"
       " displayHandle: dpy, width: 1, get height() { throw 1; }}))",
       "TypeError: missing field 'height'"},
      {"return shown(() => new UnsafeWindowSurface({system: 'x11', windowHandle: null,"
       " displayHandle: dpy, width: 1, height: 1}))",
       "TypeError: Invalid parameters"},
      {"return shown(() => new UnsafeWindowSurface({system: 'win32', windowHandle: win,"
       " displayHandle: dpy, width: 1, height: 1}))",
       "TypeError: Invalid system on Linux"},
      {"return shown(() => UnsafeWindowSurface({system: 'x11'}))",
       "TypeError: Illegal constructor"},
      {"return makeSurface(0, 0) instanceof UnsafeWindowSurface", "true"},
  });
}

// The argument of getContext does not select anything: '2d' returns the context made for 'webgpu'.
// The argument count is checked before conversion, so resize(640) reports the count rather than a
// bad u32. The last case pins that resize and unconfigure return null, not undefined, which the
// next test uses to tell the two entries of resize apart.
TEST_F(CanvasScriptTest, OneContextPerSurfaceAndItsMethodsCheckTheirReceiver) {
  Check({
      {"return surface.getContext('2d') === ctx && ctx.canvas === surface", "true"},
      {"return ctx instanceof GPUCanvasContext", "true"},
      {"return shown(() => new GPUCanvasContext())", "TypeError: Illegal constructor"},
      {"return shown(() => makeSurface().present())", "TypeError: getContext was never called"},
      {"return shown(() => surface.resize(640))",
       "TypeError: Failed to execute 'call' on 'UnsafeWindowSurface': 2 arguments required, "
       "but only 1 present"},
      {"return shown(() => surface.resize(640, 'x'))", "TypeError: expected u32"},
      {"return shown(() => UnsafeWindowSurface.prototype.present.call({}))",
       "TypeError: expected UnsafeWindowSurface"},
      {"return shown(() => UnsafeWindowSurface.prototype.resize.call({}, 1, 2))",
       "TypeError: expected UnsafeWindowSurface"},
      {"return shown(() => GPUCanvasContext.prototype.getCurrentTexture.call(surface))",
       "TypeError: expected GPUCanvasContext"},
      {"return shown(() => ctx.configure())",
       "TypeError: Failed to execute 'call' on 'GPUCanvasContext': 1 argument required, but "
       "only 0 present"},
      {"return String(surface.resize(10, 10)) + ' ' + String(ctx.unconfigure())", "null null"},
  });
}

// The return value shows which entry ran: undefined from the fast one, null from the ordinary one.
// Sizes are truncated and wrapped modulo 2^32, so 64.9 becomes 64, 2 ** 32 + 50 becomes 50 and 2
// ** 33 + 9 becomes 9. After each 5000 calls the context is configured just to read the stored
// size off a frame, then unconfigured for the next round. The % calls are V8 intrinsics and parse
// only with --allow-natives-syntax.
TEST_F(CanvasScriptTest, ResizeFromOptimisedCodeConvertsAsTheOrdinaryEntryDoes) {
  // The fast entry gets the sizes as numbers; both entries must land on the same size, and the
  // errors of either must reach the optimised caller's handler. The context stays unconfigured
  // while the loop runs, so a resize only stores the size.
  EXPECT_EQ(Run(R"js(
    const s = makeSurface(1, 1);
    const c = s.getContext('webgpu');
    function grow(w, h) {
      try {
        const result = s.resize(w, h);
        return result === undefined ? 'fast' : result === null ? 'ok' : `odd ${result}`;
      } catch (e) {
        return `${e.constructor.name}: ${e.message}`;
      }
    }
    function shrink(w) {
      try { return String(s.resize(w)); } catch (e) { return `${e.constructor.name}: ${e.message}`; }
    }
    %PrepareFunctionForOptimization(grow);
    grow(1, 1); grow(2, 2);
    %OptimizeFunctionOnNextCall(grow);
    grow(3, 3);
    %PrepareFunctionForOptimization(shrink);
    shrink(1);
    %OptimizeFunctionOnNextCall(shrink);
    const shown = [shrink(2)];
    let fast = 0;
    for (const [w, h] of [[64.9, 48.5], [2 ** 32 + 50, 30], [7, 2 ** 33 + 9]]) {
      for (let i = 0; i < 5000; ++i) if (grow(w, h) === 'fast') ++fast;
      c.configure({device, format: 'bgra8unorm'});
      const t = c.getCurrentTexture();
      shown.push(`${t.width}x${t.height}`);
      s.present();
      c.unconfigure();
    }
    shown.push(fast > 0 ? 'fast taken' : 'fast never taken');
    return shown.join(' ');
  )js"),
            "TypeError: Failed to execute 'call' on 'UnsafeWindowSurface': 2 arguments required, "
            "but only 1 present 64x48 50x30 7x9 fast taken");
}

// With no context yet, the surface itself has to remember the size: 64x32 replaces the
// constructor's 100x100, and the context made afterwards starts from it.
TEST_F(CanvasScriptTest, ResizeBeforeGetContextIsTheContextsStartingSize) {
  EXPECT_EQ(Run(R"js(
    const s = makeSurface(100, 100);
    s.resize(64, 32);
    const c = s.getContext('webgpu');
    c.configure({device, format: 'bgra8unorm'});
    const t = c.getCurrentTexture();
    return `${t.width}x${t.height}`;
  )js"),
            "64x32");
}

// ---- GPUCanvasContext --------------------------------------------------------------------------

TEST_F(CanvasScriptTest, AnUnconfiguredContextIsAnInvalidStateError) {
  // Here the surface has a context, so present fails as an InvalidStateError; without one it is
  // the TypeError "getContext was never called". The first two cases need the untouched `ctx` of
  // the fixture, so the case that configures it comes last.
  Check({
      {"return shown(() => ctx.getCurrentTexture())",
       "DOMException(InvalidStateError): Context is not configured"},
      {"return shown(() => surface.present())",
       "DOMException(InvalidStateError): Context is not configured"},
      {"configure(); ctx.unconfigure(); return shown(() => ctx.getCurrentTexture())",
       "DOMException(InvalidStateError): Context is not configured"},
  });
}

// 0x30 is the default 0x10 plus the transient bit 0x20. The refusal has to come before any of the
// old configuration is replaced: the frame taken afterwards still has usage 16, where a
// half-applied configure would show another value or fail.
TEST_F(CanvasScriptTest, TransientAttachmentUsageIsRefusedAndTheOldConfigurationStays) {
  EXPECT_EQ(Run(R"js(
    configure();
    const refused = shown(() => configure({usage: 0x30}));
    return `${refused} | ${ctx.getCurrentTexture().usage}`;
  )js"),
            "TypeError: `GPUCanvasConfiguration.usage` must not include `TRANSIENT_ATTACHMENT` | "
            "16");
}

// Repeated calls within a frame return the identical object, and only a present makes the next
// call return a new one. The joined values also pin what script reads from a frame configured with
// nothing but a device and a format.
TEST_F(CanvasScriptTest, TheCurrentTextureIsOneObjectPerFrame) {
  EXPECT_EQ(Run(R"js(
    configure();
    const a = ctx.getCurrentTexture();
    const same = a === ctx.getCurrentTexture();
    surface.present();
    const b = ctx.getCurrentTexture();
    return [same, a !== b, b.width, b.height, b.depthOrArrayLayers, b.mipLevelCount,
            b.sampleCount, b.dimension, b.format, b.usage, JSON.stringify(b.label)].join(' ');
  )js"),
            "true true 320 240 1 1 1 2d bgra8unorm 16 \"\"");
  // WebGPU validation errors do not throw, so a script can finish normally and still have caused
  // some; the list has to be checked separately.
  EXPECT_EQ(Run("return uncaptured.length"), "0");
}

// Each round takes the frame's texture, clears it in a render pass, submits, and only then
// presents. Five rounds make sure that a present leaves the context able to supply the next frame.
TEST_F(CanvasScriptTest, FramesRenderAndPresentWithoutErrors) {
  EXPECT_EQ(Run(R"js(
    configure();
    for (let i = 0; i < 5; i++) {
      const encoder = device.createCommandEncoder();
      const pass = encoder.beginRenderPass({colorAttachments: [{
          view: ctx.getCurrentTexture().createView(), loadOp: 'clear', storeOp: 'store',
          clearValue: [0, 0, 1, 1]}]});
      pass.end();
      device.queue.submit([encoder.finish()]);
      surface.present();
    }
    return 'done';
  )js"),
            "done");
  // Joining the messages instead of counting them makes a failure print what went wrong.
  EXPECT_EQ(Run("return uncaptured.join('|')"), "");
}

TEST_F(CanvasScriptTest, PresentModesReachTheImplementationByTheirTable) {
  // The Null back end presents in fifo only, so a mode it refuses shows which one was asked for.
  struct Case {
    const char* mode;
    const char* refused;  // "" when accepted
  } cases[] = {
      {"undefined", ""},
      {"'fifo'", ""},
      {"'autoVsync'", ""},
      {"'mailbox'", "Mailbox"},
      {"'immediate'", "Immediate"},
      {"'autoNoVsync'", "Immediate"},
  };
  // "undefined" is pasted into the script as a value, so that case configures without a mode. The
  // table expects 'autoNoVsync' to end up as Immediate, the same mode that 'immediate' asks for.
  for (const Case& c : cases) {
    // Emptying the list first limits each case to its own errors. A refused mode does not make
    // configure throw, so "ok" is expected even for the modes that fail.
    ASSERT_EQ(Run(std::string("uncaptured.length = 0; configure({presentMode: ") + c.mode +
                  "}); return 'ok'"),
              "ok");
    const std::string errors = Run("return uncaptured.join('|')");
    if (*c.refused == '\0') {
      EXPECT_EQ(errors, "") << c.mode;
    } else {
      // Looks for the mode as the implementation spells it, for example "PresentMode::Mailbox" for
      // 'mailbox', anywhere in the text.
      EXPECT_NE(errors.find(std::string("PresentMode::") + c.refused), std::string::npos)
          << c.mode << ": " << errors;
      // rfind with position 0 can match only at the start, so this is a starts-with test on the
      // joined errors.
      EXPECT_EQ(errors.rfind("GPUValidationError: ", 0), 0u) << errors;
    }
  }
}

// Both presents fail because no frame was taken, and both still return null, since the failure
// happens after the call has returned. getCurrentTexture waits for them, so their output is
// written before the capture of stderr ends.
TEST_F(CanvasScriptTest, APostedPresentThatFailsIsPrintedOnceAndNotThrown) {
  ::testing::internal::CaptureStderr();
  // Nothing acquired: the implementation refuses the present.
  const std::string result = Run(R"js(
    configure();
    const first = String(surface.present());
    const second = String(surface.present());
    ctx.getCurrentTexture();  // waits for the presents
    return first + ' ' + second;
  )js");
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(result, "null null");
  const std::string prefix(msg::kPresentFailedPrefix);
  const size_t at = err.find(prefix);
  // Fatal because the checks below search from `at`: with npos, `at + 1` would wrap to 0 and
  // search the whole text again.
  ASSERT_NE(at, std::string::npos) << err;
  EXPECT_NE(err.find("GetCurrentTexture was not called", at), std::string::npos) << err;
  // A second search just past the first match finds nothing, so two failed presents leave a single
  // printed message.
  EXPECT_EQ(err.find(prefix, at + 1), std::string::npos) << err;
  // The failure goes to stderr alone and is not reported as an uncaptured error of the device as
  // well.
  EXPECT_EQ(Run("return uncaptured.length"), "0");
}

// The variable is set after the runtime exists and still takes effect, and its presence is what
// counts: even "0" turns synchronous presents on. The error text is Dawn's own, including a source
// position, so the expectation is tied to the Dawn build. The second case reuses the configuration
// made by the first.
TEST_F(CanvasScriptTest, WithSyncPresentAFailedPresentThrows) {
  setenv("KESTRINE_SYNC_PRESENT", "0", 1);
  Check({
      {"configure(); return shown(() => surface.present())",
       "Error: GetCurrentTexture was not called on [Surface] this frame prior to calling "
       "Present.\n    at ValidatePresent (/__w/dawn/dawn/src/dawn/native/SwapChain.cpp:193)\n"},
      {"ctx.getCurrentTexture(); return String(surface.present())", "null"},
  });
  // Back to posted presents in the same runtime: a frame must still go through after the
  // synchronous ones, with no error left behind.
  unsetenv("KESTRINE_SYNC_PRESENT");
  EXPECT_EQ(Run("ctx.getCurrentTexture(); return String(surface.present())"), "null");
  EXPECT_EQ(Run("return uncaptured.length"), "0");
}

// The script uses the finished frame three times: two createView calls on the old texture and one
// render pass on a view made before the present. None of them throws; the errors arrive in
// `uncaptured`.
TEST_F(CanvasScriptTest, AFrameTextureUsedAfterItsPresentIsTheInvalidStandIn) {
  EXPECT_EQ(Run(R"js(
    configure();
    globalThis.old = ctx.getCurrentTexture();
    globalThis.oldView = old.createView();
    surface.present();
    old.createView();
    old.createView();
    const encoder = device.createCommandEncoder();
    const pass = encoder.beginRenderPass({colorAttachments: [{
        view: oldView, loadOp: 'clear', storeOp: 'store'}]});
    pass.end();
    encoder.finish();
    return 'used';
  )js"),
            "used");
  const std::string errors = Run("return uncaptured.join('|')");
  // Counts occurrences of the label in the joined errors, moving one character past each match.
  // Three is a lower bound, as one message may contain the label more than once.
  size_t count = 0;
  for (size_t at = errors.find(msg::kCanvasTextureUsedAfterPresent); at != std::string::npos;
       at = errors.find(msg::kCanvasTextureUsedAfterPresent, at + 1)) {
    ++count;
  }
  EXPECT_GE(count, 3u) << errors;
}

// Unconfiguring makes getCurrentTexture fail but does not drop the frame already taken:
// configuring again with the same members returns the identical texture object.
TEST_F(CanvasScriptTest, UnconfigureKeepsTheFrameForTheNextConfiguration) {
  EXPECT_EQ(Run(R"js(
    configure();
    const t = ctx.getCurrentTexture();
    ctx.unconfigure();
    configure();
    return t === ctx.getCurrentTexture();
  )js"),
            "true");
}

// The three results follow the size through a run: 200x100 was stored before configure, `true`
// shows that resizing to 120x80 leaves the current frame alone, and the frame after the present
// has the new size.
TEST_F(CanvasScriptTest, ResizeWhileUnconfiguredOnlyStoresTheSizeAndMidRunTakesTheNextFrame) {
  EXPECT_EQ(Run(R"js(
    surface.resize(200, 100);
    configure();
    const sizes = [];
    const t = ctx.getCurrentTexture();
    sizes.push(`${t.width}x${t.height}`);
    surface.resize(120, 80);
    // The frame taken before the resize stays the frame.
    sizes.push(ctx.getCurrentTexture() === t);
    surface.present();
    const u = ctx.getCurrentTexture();
    sizes.push(`${u.width}x${u.height}`);
    surface.present();
    return sizes.join(' ');
  )js"),
            "200x100 true 120x80");
  EXPECT_EQ(Run("return uncaptured.join('|')"), "");
}

// The first device has run four presents when the second starts from zero, and the second gets
// only two here. Waiting for a count of four on it would never end, so a mistake shows up as a
// hang rather than a wrong value.
TEST_F(CanvasScriptTest, SwitchingToAnotherDeviceWaitsOnTheThreadThatRanThePresent) {
  // Several presents on the first device leave its sequence ahead of the second device's
  // posted count; the next frame on the second device must not wait for that number there.
  EXPECT_EQ(Run(R"js(
    configure();
    for (let i = 0; i < 4; i++) { ctx.getCurrentTexture(); surface.present(); }
    const other = await adapter.requestDevice();
    ctx.configure({device: other, format: 'bgra8unorm'});
    const t = ctx.getCurrentTexture();
    surface.present();
    ctx.getCurrentTexture();
    surface.present();
    return t.width;
  )js"),
            "320");
}

// The inner function leaves its view unreachable, so the first collection can take it, while
// `kept` holds the other two past the present.
TEST_F(CanvasScriptTest, ViewsOfAFrameAreReleasedOnceWhicheverGoesFirst) {
  // One view's object goes before the present, the others after it: each view reaches the
  // implementation's release once (a second release would be a use after free).
  ASSERT_EQ(Run(R"js(
    configure();
    const t = ctx.getCurrentTexture();
    (() => { t.createView(); })();
    globalThis.kept = [t.createView(), t.createView({label: 'kept'})];
    return 'made';
  )js"),
            "made");
  CollectGarbage();
  // Presents while both kept views still have live objects, then drops them, so the next
  // collection handles views whose frame is already over.
  ASSERT_EQ(Run("surface.present(); globalThis.kept = null; return 'presented'"), "presented");
  CollectGarbage();
  // Three ordinary frames afterwards use the same context again, so damage from a wrong release
  // has a chance to appear as an error or a crash.
  EXPECT_EQ(Run(R"js(
    for (let i = 0; i < 3; i++) {
      const view = ctx.getCurrentTexture().createView();
      const encoder = device.createCommandEncoder();
      encoder.beginRenderPass({colorAttachments: [{view, loadOp: 'clear', storeOp: 'store'}]}).end();
      device.queue.submit([encoder.finish()]);
      surface.present();
    }
    return 'ok';
  )js"),
            "ok");
  CollectGarbage();
  EXPECT_EQ(Run("return uncaptured.join('|')"), "");
}

// ---- Without an adapter request ----------------------------------------------------------------

TEST(WindowSurfaceWithoutWebGpuTest, NoSurfaceBeforeTheFirstAdapterRequest) {
  // A plain test without the fixture, because the fixture's globals come with a device, and this
  // needs a runtime in which no adapter was ever requested.
  if (!testing::CanvasTestWindow::Available()) GTEST_SKIP() << "no Xvfb";
  auto window = testing::CanvasTestWindow::Start(kWidth, kHeight);
  ASSERT_TRUE(window.ok()) << window.error().Text();
  std::vector<zrt::Extension> extra;
  extra.push_back(testing::CanvasTestExtension(window.value().get()));
  // Declared after `window` and therefore destroyed before it, the same order that the fixture's
  // TearDown keeps.
  auto runtime = testing::MakeRuntime(BindingClasses(), std::move(extra));
  const std::string shown = R"js(
    (() => { try { %s; return 'made'; } catch (e) { return `${e.constructor.name}: ${e.message}`; } })()
  )js";
  // A null handle gives "Invalid parameters" once WebGPU is up, as the constructor test shows.
  // Getting the same message for both handles here proves that the WebGPU check comes first.
  for (const char* handle : {"testWindow()[0]", "null"}) {
    std::string source = shown;
    // The "%s" is only a marker replaced in a fresh copy of the source for each handle; no
    // printf-style formatting is involved.
    source.replace(source.find("%s"), 2,
                   std::string("new UnsafeWindowSurface({system: 'x11', windowHandle: ") + handle +
                       ", displayHandle: testWindow()[1], width: 1, height: 1})");
    EXPECT_EQ(testing::Eval(*runtime, source),
              "TypeError: " + std::string(msg::kWebGpuNotInitiated))
        << handle;
  }
}

}  // namespace
}  // namespace kestrine
