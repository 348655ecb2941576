/*
 * Supplies what the runtime tests share: V8 started with test flags, an extension that gives
 * scripts a host object, temporary module files, and helpers that run script and return the
 * outcome as text. ExposeOps generates an entry module that publishes ops as a global, and
 * TestHostExtension builds on it. What scripts log goes into a TestLog in the runtime's state
 * store, where LogOf reads it back. Eval and RunMain report errors in the returned string, so a
 * test can compare success and failure alike.
 */
#include "runtime/test_support.h"

#include <v8-primitive.h>
#include <v8-script.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "runtime/error_render.h"
#include "runtime/file_url.h"
#include "runtime/v8_process.h"

namespace zrt::testing {

// Optimisation runs on the script's own thread: when code tiers up then depends on what the test
// ran, never on how soon a background compile finishes on a busy machine.
void StartTestV8() {
  StartV8({.extra_flags = "--expose-gc --allow-natives-syntax --no-concurrent-recompilation"});
}

// Gives text the lifetime of the process, so a module can refer to generated source by view. A
// deque does not move its elements when it grows at the end, so earlier views stay valid, short
// strings included.
std::string_view Intern(std::string text) {
  static std::mutex mutex;
  static std::deque<std::string> texts;
  std::lock_guard lock(mutex);
  return texts.emplace_back(std::move(text));
}

// For the names a and b the module imports { a, b }, builds ops from them and assigns it to the
// global; extra_js follows and can use ops directly. The native functions are not set here: the
// caller fills ext.ops, or names ops that are registered elsewhere.
Extension ExposeOps(std::string name, std::string global, std::vector<std::string> names,
                    std::string extra_js) {
  std::string list;
  for (const auto& n : names) list += (list.empty() ? "" : ", ") + n;
  std::string source = "import { " + list + " } from \"ext:core/ops\";\n" +
                       "const ops = { " + list + " };\n" + "globalThis." + global + " = ops;\n" +
                       extra_js + "\n";
  Extension ext;
  ext.name = name;
  ext.entry_point = "ext:" + name + "/entry.js";
  ext.modules.push_back({ext.entry_point, Intern(std::move(source))});
  return ext;
}

std::string TestLog::Joined() const {
  std::string out;
  for (const auto& line : lines) out += (out.empty() ? "" : ",") + line;
  return out;
}

namespace {

void OpTestLog(OpCall& call) {
  v8::String::Utf8Value text(call.isolate(), call[0]);
  // The pointer is null when the value cannot be turned into a string, for instance because its
  // toString throws.
  call.state<TestLog>().lines.emplace_back(*text ? *text : "<unprintable>");
}

void OpTestAdd(OpCall& call) {
  double a = 0, b = 0;
  // A failed conversion, such as that of a symbol, leaves its exception pending; returning at once
  // lets the script see it.
  if (!call[0]->NumberValue(call.context()).To(&a)) return;
  if (!call[1]->NumberValue(call.context()).To(&b)) return;
  call.Return(a + b);
}

}  // namespace

Extension TestHostExtension() {
  // The script deletes the testOps global once host is built. The functions of host go on working
  // because they hold the module's own ops constant.
  Extension ext = ExposeOps("test_host", "testOps",
                            {"op_test_log", "op_test_add", "op_timer_start", "op_timer_cancel"},
                            R"js(
globalThis.host = {
  log: (text) => ops.op_test_log(String(text)),
  add: ops.op_test_add,
  setTimeout: (cb, ms) => ops.op_timer_start(cb, ms, false),
  setInterval: (cb, ms) => ops.op_timer_start(cb, ms, true),
  clearTimer: (id) => ops.op_timer_cancel(id),
};
delete globalThis.testOps;
)js");
  // The timer ops are imported above but not listed, as they must be registered already; a second
  // op of the same name would make creation fail.
  ext.ops = {{"op_test_log", &OpTestLog, {}}, {"op_test_add", &OpTestAdd, {}}};
  ext.init_state = [](StateStore& state) { state.Put(TestLog{}); };
  return ext;
}

std::string LogOf(Runtime& runtime) { return runtime.state().Get<TestLog>().Joined(); }

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "zrt-test-XXXXXX").string();
  // Overwrites the six X characters in place, so the pattern has to be a writable string. The
  // result points into it and is copied before it goes.
  char* made = mkdtemp(pattern.data());
  if (made == nullptr) std::abort();
  path_ = made;
}

TempDir::~TempDir() {
  // The overload with an error code does not throw on a file system error, which a destructor must
  // not let out.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::Write(std::string_view relative, std::string_view content) {
  std::filesystem::path file = std::filesystem::path(path_) / relative;
  std::filesystem::create_directories(file.parent_path());
  // The temporary stream is closed at the end of this statement, so the content is on file before
  // the URL is returned.
  std::ofstream(file, std::ios::binary) << content;
  return Url(relative);
}

std::string TempDir::Url(std::string_view relative) const {
  return PathToFileUrl(path_ + "/" + std::string(relative)).value();
}

std::string Eval(Runtime& runtime, std::string_view source) {
  // The scope comes first because the handles below need it. The result is copied into a
  // std::string before it closes.
  Runtime::Scope scope(runtime);
  v8::Isolate* isolate = runtime.isolate();
  v8::Local<v8::Context> context = runtime.context();
  v8::TryCatch try_catch(isolate);
  v8::Local<v8::String> text =
      v8::String::NewFromUtf8(isolate, source.data(), v8::NewStringType::kNormal,
                              static_cast<int>(source.size()))
          .ToLocalChecked();
  v8::Local<v8::Script> script;
  v8::Local<v8::Value> result;
  if (!v8::Script::Compile(context, text).ToLocal(&script) ||
      !script->Run(context).ToLocal(&result)) {
    return "threw: " + RenderCaught(isolate, context, try_catch);
  }
  v8::String::Utf8Value utf8(isolate, result);
  return *utf8 ? std::string(*utf8, utf8.length()) : "<unprintable>";
}

// Stops at the first stage that fails and returns its message. An empty string means finished, and
// "still pending" an evaluation that has not settled though the loop is idle.
std::string RunMain(Runtime& runtime, const std::string& url) {
  auto loaded = runtime.LoadMainModule(url);
  if (!loaded.ok()) return loaded.error().message;
  auto evaluation = runtime.EvaluateModule(loaded.value());
  if (!evaluation.ok()) return evaluation.error().message;
  // Timers and awaits run here, ahead of the check on the evaluation, so an error from the loop is
  // the one reported.
  auto idle = runtime.RunUntilIdle();
  if (!idle.ok()) return idle.error().message;
  auto state = runtime.PollEvaluation(evaluation.value());
  if (!state.ok()) return state.error().message;
  return state.value() == EvaluationState::kFinished ? "" : "still pending";
}

}  // namespace zrt::testing
