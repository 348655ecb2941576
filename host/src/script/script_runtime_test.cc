// The script frame on a real isolate with a fake window: which hooks run, what counts as a
// frame, when the run ends, and how hook exceptions and microtasks are handled.
#include "host/src/script/script_runtime.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include "host/src/script/script_messages.h"
#include "host/src/script/script_runtime_extensions.h"
#include "host/src/window/app.h"
#include "platform/clock/clock.h"
#include "platform/window/fake/fake_event_loop.h"
#include "platform/window/fake/fake_window.h"
#include "runtime/test_support.h"

namespace zantrel_host {
namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;
using zrt::testing::Eval;

class ScriptRuntimeTest : public testing::Test {
 protected:
  void SetUp() override {
    zrt::testing::StartTestV8();
    auto loop = zplatform::window::FakeEventLoop::Create();
    ASSERT_TRUE(loop.ok());
    loop_ = std::move(loop).value();
    zplatform::window::WindowDesc desc;
    desc.title = "Quillane";
    desc.client_size = {640, 360};
    ASSERT_TRUE(loop_->CreateWindow(desc).ok());
    window_ = loop_->windows().front();
    fs::create_directories(dir_);
  }

  void TearDown() override {
    app_.reset();
    fs::remove_all(dir_);
  }

  // Starts `source` as the main module, as App::resumed would; in the runtime `prepared` when
  // given (start-up builds it before the window).
  void Start(std::string_view source, std::optional<uint64_t> frames = std::nullopt,
             std::unique_ptr<zrt::Runtime> prepared = nullptr) {
    std::ofstream(dir_ / "main.js") << source;
    Options options;
    options.script = (dir_ / "main.js").string();
    options.width = 640;
    options.height = 360;
    options.frames = frames;
    app_ = std::make_unique<App>(std::move(options), zplatform::QpcNow());
    app_->shared->window = window_;
    auto created = CreateScriptRuntime(*app_, [this] { ++wakes_; }, std::move(prepared));
    ASSERT_TRUE(created.ok()) << created.error().message;
  }

  std::string Js(std::string_view source) { return Eval(*app_->script_runtime->runtime, source); }

  const fs::path dir_ =
      fs::temp_directory_path() / ("zantrel_script_rt_" + std::to_string(getpid()));
  std::unique_ptr<zplatform::window::FakeEventLoop> loop_;
  std::shared_ptr<zplatform::window::FakeWindow> window_;
  std::unique_ptr<App> app_;
  int wakes_ = 0;
};

TEST_F(ScriptRuntimeTest, AScriptWithNothingLeftEndsAfterItsFirstFrame) {
  Start("globalThis.ran = true;");
  EXPECT_EQ(Js("ran"), "true");  // the top-level code ran at creation
  EXPECT_FALSE(app_->exiting);
  RunScriptFrame(*app_);
  EXPECT_TRUE(app_->exiting);
  EXPECT_EQ(app_->exit_code, 0);
  EXPECT_EQ(app_->frame_count, 0u);
  EXPECT_FALSE(app_->first_frame_at.has_value());
}

TEST_F(ScriptRuntimeTest, AZeroSizedWindowRunsNoHookButStillDrivesTheLoop) {
  Start(
      "globalThis.log = [];\n"
      "requestAnimationFrame(() => log.push('raf'));\n"
      "setTimeout(() => log.push('timer'), 0);");
  window_->RequestClientSize({0, 0});
  RunScriptFrame(*app_);
  RunScriptFrame(*app_);
  EXPECT_EQ(Js("log.join()"), "timer");
  EXPECT_FALSE(app_->exiting);  // a zero width never counts as "nothing left to do"
  EXPECT_EQ(app_->frame_count, 0u);

  window_->RequestClientSize({640, 360});
  RunScriptFrame(*app_);
  EXPECT_EQ(Js("log.join()"), "timer,raf");
  EXPECT_EQ(app_->frame_count, 1u);
  ASSERT_EQ(app_->frame_times.size(), 1u);
  EXPECT_EQ(app_->frame_times[0], 0.0);
  EXPECT_TRUE(app_->first_frame_at.has_value());
  EXPECT_TRUE(app_->exiting);
  EXPECT_EQ(app_->exit_code, 0);
}

TEST_F(ScriptRuntimeTest, FramesLimitCountsFramesWithCallbacks) {
  Start("function f() { requestAnimationFrame(f); }\nrequestAnimationFrame(f);", 3);
  for (int i = 0; i < 2; ++i) RunScriptFrame(*app_);
  EXPECT_FALSE(app_->exiting);
  RunScriptFrame(*app_);
  EXPECT_TRUE(app_->exiting);
  EXPECT_EQ(app_->exit_code, 0);
  EXPECT_EQ(app_->frame_count, 3u);
  EXPECT_EQ(app_->frame_times.size(), 3u);
  // Once the run is ending, frames do nothing.
  RunScriptFrame(*app_);
  EXPECT_EQ(app_->frame_count, 3u);
}

TEST_F(ScriptRuntimeTest, AWaitingCallbackKeepsTheRunGoing) {
  Start("requestAnimationFrame(() => requestAnimationFrame(() => {}));");
  RunScriptFrame(*app_);
  EXPECT_FALSE(app_->exiting);  // the present hook reported one callback waiting
  RunScriptFrame(*app_);
  EXPECT_TRUE(app_->exiting);
  EXPECT_EQ(app_->frame_count, 2u);
}

TEST_F(ScriptRuntimeTest, AFrameRequestedDuringTheLoopTurnsStillRuns) {
  // The timer fires in the frame's loop turn, after the present hook found nothing waiting.
  Start("setTimeout(() => requestAnimationFrame(() => { globalThis.ran = true; }), 0);");
  RunScriptFrame(*app_);
  EXPECT_FALSE(app_->exiting);
  RunScriptFrame(*app_);
  EXPECT_EQ(Js("ran"), "true");
  EXPECT_EQ(app_->frame_count, 1u);
  EXPECT_TRUE(app_->exiting);
}

TEST_F(ScriptRuntimeTest, MicrotasksRunRightAfterEachHook) {
  Start(
      "globalThis.seen = [];\n"
      "requestAnimationFrame(() => Promise.resolve().then(() => seen.push('micro')));");
  ScriptRuntime& script = *app_->script_runtime;
  EXPECT_EQ(CallHook(script, script.frame_hook, {}), 1);
  // No loop turn has run: the reaction ran at the checkpoint after the hook.
  EXPECT_EQ(Js("seen.join()"), "micro");
  EXPECT_EQ(CallHook(script, script.present_hook, {}), 0);
}

TEST_F(ScriptRuntimeTest, ExitRequestAndErrorsEndTheRun) {
  Start("requestAnimationFrame(() => host.exit(7));");
  RunScriptFrame(*app_);
  EXPECT_TRUE(app_->exiting);
  EXPECT_EQ(app_->exit_code, 7);

  testing::internal::CaptureStderr();
  Start("setTimeout(() => { throw new Error('late'); }, 0);");
  RunScriptFrame(*app_);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(app_->exiting);
  EXPECT_EQ(app_->exit_code, 1);
  EXPECT_THAT(err, HasSubstr(msg::ScriptErrorLine("Uncaught Error: late")));
}

TEST_F(ScriptRuntimeTest, EventsReachTheHandlersAndHookExceptionsArePrinted) {
  Start(
      "globalThis.log = [];\n"
      "host.onkeydown = (e) => { log.push(`key ${e.code}`); throw new Error('handler'); };\n"
      "host.onwheel = function (e) { log.push(`wheel ${e.deltaY} ${this === host}`); };\n"
      "host.ui.onmessage = (m) => log.push(`ui ${JSON.stringify(m)}`);\n"
      "setInterval(() => {}, 1000);");
  testing::internal::CaptureStderr();
  CallEventsHook(*app_, R"([{"type":"keydown","code":"KeyA"},{"type":"unknown"},)"
                        R"({"type":"wheel","deltaY":3},{"type":"ui","data":{"x":1}}])");
  CallEventsHook(*app_, "not json");
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(Js("log.join('|')"), "key KeyA|wheel 3 true|ui {\"data\":{\"x\":1}}");
  EXPECT_THAT(err, HasSubstr("Uncaught (in host.onkeydown)"));
  EXPECT_THAT(err, HasSubstr(msg::UncaughtLine("SyntaxError: Unexpected token")));
  RunScriptFrame(*app_);
  EXPECT_FALSE(app_->exiting);  // an exception in a hook does not end the run
}

TEST_F(ScriptRuntimeTest, ResizeHookSetsTheCanvasSize) {
  Start("setInterval(() => {}, 1000);");
  EXPECT_EQ(Js("`${host.canvas.width}x${host.canvas.height}`"), "640x360");
  CallResizeHook(*app_, 800, 600);
  EXPECT_EQ(Js("`${host.canvas.width}x${host.canvas.height}`"), "800x600");
}

// Start-up builds the runtime before the window and the App exist; the host's state goes in at
// CreateScriptRuntime. Host operations then see the App (the window's size, the clock permission,
// the exit request), and the script's clock starts at bootstrap(), not when the runtime was
// built: five virtual seconds between the two do not show in performance.now().
TEST_F(ScriptRuntimeTest, ARuntimeBuiltBeforeTheWindowRunsAsOneBuiltWithIt) {
  zplatform::VirtualClock clock;
  zplatform::SetSystemClockForTesting(&clock);
  struct Restore {
    ~Restore() { zplatform::SetSystemClockForTesting(nullptr); }
  } restore;
  std::unique_ptr<zrt::Runtime> prepared = PrepareScriptRuntime();
  ASSERT_NE(prepared, nullptr);
  clock.Advance(5 * zplatform::kClockFrequency);
  Start(
      "globalThis.seen = `${performance.now()} ${host.canvas.width}x${host.canvas.height}`;\n"
      "host.exit(7);\n",
      std::nullopt, std::move(prepared));
  EXPECT_EQ(Js("seen"), "0 640x360");
  RunScriptFrame(*app_);
  EXPECT_EQ(app_->exit_code, 7);
  app_.reset();  // before the clock it reads goes
}

TEST_F(ScriptRuntimeTest, ACanvasWithoutAWindowTakesTheSizeSetting) {
  std::ofstream(dir_ / "main.js") << "setInterval(() => {}, 1000);";
  Options options;
  options.script = (dir_ / "main.js").string();
  options.width = 320;
  options.height = 200;
  app_ = std::make_unique<App>(std::move(options), zplatform::QpcNow());
  ASSERT_TRUE(CreateScriptRuntime(*app_, {}).ok());
  EXPECT_EQ(Js("`${host.canvas.width}x${host.canvas.height} ${host.canvas.clientWidth}`"),
            "320x200 0");
}

// What bootstrap() adds to the global object, against a context with only the engine's own
// globals: exactly the table of the script API (the names' descriptors are the executable
// tests').
TEST_F(ScriptRuntimeTest, TheGlobalScopeAddsExactlyTheTable) {
  auto plain = zrt::Runtime::Create({});
  ASSERT_TRUE(plain.ok());
  const std::string names = "Object.getOwnPropertyNames(globalThis).sort().join(' ')";
  std::set<std::string> engine;
  {
    std::istringstream in(Eval(**plain, names));
    for (std::string name; in >> name;) engine.insert(name);
  }
  Start("");
  std::set<std::string> added;
  {
    std::istringstream in(Js(names));
    for (std::string name; in >> name;) {
      if (!engine.count(name)) added.insert(name);
    }
  }
  const std::set<std::string> table = {
      "CloseEvent",
      "CustomEvent",
      "ErrorEvent",
      "Event",
      "EventTarget",
      "MessageEvent",
      "DOMException",
      "Performance",
      "PerformanceEntry",
      "PerformanceMark",
      "PerformanceMeasure",
      "TextDecoder",
      "TextEncoder",
      "ImageData",
      "URL",
      "URLSearchParams",
      "Navigator",
      "navigator",
      "atob",
      "btoa",
      "setInterval",
      "setTimeout",
      "clearInterval",
      "clearTimeout",
      "performance",
      "reportError",
      "GPU",
      "GPUAdapter",
      "GPUAdapterInfo",
      "GPUSupportedLimits",
      "GPUSupportedFeatures",
      "GPUDeviceLostInfo",
      "GPUDevice",
      "GPUQueue",
      "GPUBuffer",
      "GPUBufferUsage",
      "GPUMapMode",
      "GPUTextureUsage",
      "GPUTexture",
      "GPUTextureView",
      "GPUExternalTexture",
      "GPUSampler",
      "GPUBindGroupLayout",
      "GPUPipelineError",
      "GPUPipelineLayout",
      "GPUBindGroup",
      "GPUBlas",
      "GPUTlas",
      "GPUAccelerationStructureFlags",
      "GPUAccelerationStructureGeometryFlags",
      "GPUCompilationInfo",
      "GPUCompilationMessage",
      "GPUShaderModule",
      "GPUShaderStage",
      "GPUComputePipeline",
      "GPURenderPipeline",
      "GPUColorWrite",
      "GPUCommandEncoder",
      "GPURenderPassEncoder",
      "GPUComputePassEncoder",
      "GPUCommandBuffer",
      "GPURenderBundleEncoder",
      "GPURenderBundle",
      "GPUQuerySet",
      "GPUError",
      "GPUInternalError",
      "GPUValidationError",
      "GPUOutOfMemoryError",
      "GPUUncapturedErrorEvent",
      "Window",
      "window",
      "self",
      "requestAnimationFrame",
      "cancelAnimationFrame",
      "host",
  };
  EXPECT_EQ(added, table);
  // The engine's own console is replaced, not added.
  EXPECT_TRUE(engine.count("console"));
}

TEST_F(ScriptRuntimeTest, BootstrapRunsOnce) {
  auto shared = std::make_shared<Shared>();
  auto runtime = zrt::Runtime::Create({.extensions = ScriptExtensions(shared)});
  ASSERT_TRUE(runtime.ok()) << runtime.error().message;
  EXPECT_EQ(Eval(**runtime, R"js(
    const b = bootstrap;
    const settings = { args: [], cwd: "/", backend: "vulkan", presentMode: "fifo",
                       powerPreference: "high-performance", size: [1, 1], swapchain: "surface",
                       hud: false, sl: false, fsr: false, fg: null };
    const hooks = Object.keys(b(settings)).join();
    let again;
    try { b(settings); } catch (e) { again = `${e.name}: ${e.message}`; }
    `${hooks} | ${typeof bootstrap} | ${again}`;
  )js"),
            "frame,present,resize,events,queued | undefined | Error: Runtime has already been "
            "bootstrapped.");
}

}  // namespace
}  // namespace zantrel_host
