/*
 * Starts a runtime with the WebGPU binding, publishes its classes and a device as script globals,
 * and runs test bodies as async functions. Results travel through two globals: `__settle` clears
 * `__done`, and the promise's handlers store `__result` before setting it. The C++ side alternates
 * between turning the loop and reading `__done`, so only one body can be in flight at a time.
 */
#include "kestrine/gpu_script_fixture.h"

#include <chrono>
#include <cstdlib>
#include <thread>
#include <utility>
#include <vector>

#include "kestrine/kestrine_test_support.h"
#include "runtime/test_support.h"

namespace kestrine::testing {
namespace {

constexpr std::string_view kGlobals = R"js(
import { loadWebGPU } from "ext:kestrine/00_init.js";
const webgpu = loadWebGPU();
webgpu.initGPU();
globalThis.gpu = webgpu.gpu;
for (const name of Object.keys(webgpu)) {
  if (name.startsWith("GPU")) globalThis[name] = webgpu[name];
}
globalThis.__settle = (promise) => {
  globalThis.__done = false;
  promise.then(
    (value) => { globalThis.__result = String(value); globalThis.__done = true; },
    (error) => {
      const cls = error?.constructor?.name ?? typeof error;
      const shown = cls === "DOMException" ? `DOMException(${error.name})` : cls;
      globalThis.__result = `threw ${shown}: ${error?.message}`;
      globalThis.__done = true;
    });
};
)js";

zrt::Extension GlobalsExtension() {
  zrt::Extension ext;
  ext.name = "kestrine_gpu_test";
  ext.entry_point = "ext:kestrine_gpu_test/globals.js";
  ext.modules.push_back({ext.entry_point, kGlobals});
  return ext;
}

}  // namespace

void GpuScriptTest::SetUp() {
  // The variable belongs to the process, so each test sets it anew, before the script below
  // requests an adapter.
  setenv("KESTRINE_BACKEND", backend_ == Backend::kNull ? "noop" : "vulkan", 1);
  std::vector<zrt::Extension> extra;
  extra.push_back(GlobalsExtension());
  AddExtensions(extra);
  runtime_ = MakeRuntime(BindingClasses(), std::move(extra));
  ASSERT_EQ(Run(R"js(
    globalThis.adapter = await gpu.requestAdapter();
    if (adapter === null) return "no adapter";
    globalThis.device = await adapter.requestDevice();
    globalThis.queue = device.queue;
    globalThis.uncaptured = [];
    device.addEventListener("uncapturederror",
        (e) => uncaptured.push(`${e.error.constructor.name}: ${e.error.message}`));
    return "ok";
  )js"),
            "ok");
}

void GpuScriptTest::TearDown() { runtime_.reset(); }

std::string GpuScriptTest::Run(std::string_view body) {
  // The line breaks around the body keep a trailing line comment in it from swallowing the closing
  // brackets.
  std::string source = "__settle((async () => {\n" + std::string(body) + "\n})()); 'started'";
  std::string started = Eval(*runtime_, source);
  // A body that does not parse never reaches `__settle`, so polling would find the `__done` left
  // by an earlier run and return its stale result.
  if (started != "started") return started;
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  for (;;) {
    // PollOnce enters the isolate and ends with a microtask checkpoint; script run outside an
    // entered isolate crashes the engine's baseline compiler.
    auto turn = runtime_->PollOnce();
    if (!turn.ok()) return "loop failed: " + turn.error().message;
    if (Eval(*runtime_, "globalThis.__done") == "true") {
      return Eval(*runtime_, "globalThis.__result");
    }
    if (Clock::now() > deadline) return "timed out";
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

void GpuScriptTest::CollectGarbage() {
  // The qualifier selects the free function; the bare name would find this method, which takes no
  // argument.
  testing::CollectGarbage(*runtime_);
  (void)runtime_->PollOnce();
}

}  // namespace kestrine::testing
