// The host operations called directly, on a real isolate with the script runtime's extensions:
// their conversions and exact error texts, their effects on Shared, and the fast entries, which
// must agree with the general ones.
#include "host/src/script/host_ops.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "host/src/script/script_messages.h"
#include "host/src/script/script_runtime_extensions.h"
#include "host/src/script/show_testing.h"
#include "host/src/upscale/frame_gen.h"
#include "host/src/upscale/upscaler_host.h"
#include "host/src/window/shared.h"
#include "platform/window/fake/fake_event_loop.h"
#include "platform/window/fake/fake_window.h"
#include "runtime/runtime.h"
#include "runtime/test_support.h"

namespace zantrel_host {
namespace {

namespace fs = std::filesystem;
using zrt::testing::Eval;

using script_testing::kShowJs;

// The names come out in table order, which the order test relies on when it indexes them; the
// fixture hands the same list to ExposeOps, so a new table entry reaches the scripts without
// further changes.
std::vector<std::string> OpNames() {
  std::vector<std::string> names;
  for (const zrt::OpDecl& op : HostOps()) names.push_back(op.name);
  return names;
}

// Each test gets a fresh runtime over its own Shared, plus a fake loop with one 640 by 360 window.
// Tests change shared_ directly, call an op from script and look at shared_ again. The window
// exists from the start, but Shared does not hold it until AttachWindow runs, so the ops can be
// tried in both states.
class HostOpsTest : public testing::Test {
 protected:
  void SetUp() override {
    // V8 has to be running before the runtime below can create its isolate.
    zrt::testing::StartTestV8();
    auto loop = zplatform::window::FakeEventLoop::Create();
    ASSERT_TRUE(loop.ok());
    loop_ = std::move(loop).value();
    zplatform::window::WindowDesc desc;
    desc.title = "Quillane";
    desc.client_size = {640, 360};
    auto window = loop_->CreateWindow(desc);
    ASSERT_TRUE(window.ok());
    // The window is taken from the loop's list as a FakeWindow, whose title() lets the tests read
    // back what the ops set.
    window_ = loop_->windows().front();

    shared_ = std::make_shared<Shared>();
    std::vector<zrt::Extension> extensions = ScriptExtensions(shared_);
    // This last extension gives the scripts the names `ops` and `show`. It must be in the list
    // before Create, which takes the whole list by move.
    extensions.push_back(zrt::testing::ExposeOps("host_ops_test", "ops", OpNames(), kShowJs));
    auto runtime = zrt::Runtime::Create({.extensions = std::move(extensions)});
    ASSERT_TRUE(runtime.ok()) << runtime.error().message;
    runtime_ = std::move(runtime).value();
  }

  void TearDown() override {
    // The runtime goes first, while the Shared, window and loop that its ops reach still exist. If
    // SetUp stopped early the pointer is empty and the reset does nothing.
    runtime_.reset();
    // Removing a directory that was not created is no error, so tests that write no files need no
    // special case.
    fs::remove_all(dir_);
  }

  // The expression is wrapped in an arrow function so that show runs it itself and can turn a
  // throw into text, such as "TypeError/TypeError: expected i32". The arrow body holds one
  // expression, so cases with several statements bring their own immediately called function.
  std::string Show(const std::string& expression) {
    return Eval(*runtime_, "show(() => " + expression + ")");
  }

  // Cases run in order in one runtime, so a later one may build on an earlier one, as when Files
  // reads back the file it has just written. A mismatch is reported with its expression and the
  // rest still run.
  void ExpectShows(const std::vector<std::pair<std::string, std::string>>& cases) {
    for (const auto& [expression, expected] : cases) {
      EXPECT_EQ(Show(expression), expected) << expression;
    }
  }

  void AttachWindow() { shared_->window = window_; }

  // The process id keeps test processes running at the same time out of each other's files. Tests
  // within one process share the path, which TearDown clears.
  const fs::path dir_ =
      fs::temp_directory_path() / ("zantrel_host_ops_" + std::to_string(getpid()));
  std::unique_ptr<zplatform::window::FakeEventLoop> loop_;
  std::shared_ptr<zplatform::window::FakeWindow> window_;
  std::shared_ptr<Shared> shared_;
  // Declared last and so destroyed first, which keeps the order of TearDown even without the
  // explicit reset.
  std::unique_ptr<zrt::Runtime> runtime_;
};

// The form is the one show gives a thrown error: class, slash, name, colon, message. The message
// comes from the constant, so rewording it there does not break these tests.
const std::string kNoBackend =
    "DOMException/NotSupportedError: " + std::string(msg::kNoUpscalerBackend);

TEST_F(HostOpsTest, TableOrderAndFastEntries) {
  const std::vector<std::string> names = OpNames();
  // An assertion, not an expectation, because names[22] below would read out of range in a shorter
  // table.
  ASSERT_EQ(names.size(), 27u);
  EXPECT_EQ(names.front(), "op_host_window_handle");
  EXPECT_EQ(names[22], "op_host_update_restart");
  EXPECT_EQ(names.back(), "op_hal_canvas_surface_presented");
  std::vector<std::string> fast;
  for (const zrt::OpDecl& op : HostOps()) {
    // An op without a fast entry tests false here; the others are collected in table order, so the
    // comparison below fixes their order too.
    if (op.fast) fast.push_back(op.name);
  }
  // The ops that take only numbers, booleans or a Uint32Array (what V8 10.2's fast calls take).
  EXPECT_EQ(fast, (std::vector<std::string>{"op_host_client_size", "op_host_exit",
                                            "op_host_lock_pointer", "op_host_pointer_locked",
                                            "op_host_upscaler_destroy", "op_host_reflex_set",
                                            "op_host_update_restart", "op_hal_canvas_present"}));
}

TEST_F(HostOpsTest, ExitConvertsLikeAnI32) {
  // Fractions are cut towards zero, so 3.9 gives 3 and -3.9 gives -3. Larger values keep their low
  // 32 bits: 2 ** 32 + 5 leaves 5, and the BigInt with bit 40 set leaves 7. Infinity gives -1,
  // unlike JavaScript's own ToInt32, which gives 0.
  const std::vector<std::pair<std::string, int32_t>> codes = {
      {"3.9", 3}, {"-1", -1},       {"2 ** 32 + 5", 5},      {"-3.9", -3},
      {"NaN", 0}, {"Infinity", -1}, {"(1n << 40n) | 7n", 7}, {"-5n", -5},
  };
  for (const auto& [arg, code] : codes) {
    EXPECT_EQ(Show("ops.op_host_exit(" + arg + ")"), "null") << arg;
    // Stops the test here if no request was stored, since the next line dereferences the optional.
    ASSERT_TRUE(shared_->exit_request.has_value());
    EXPECT_EQ(*shared_->exit_request, code) << arg;
  }
  // Cleared so that the final check can show that a rejected argument stores no request at all.
  // Strings, booleans and a missing argument are refused, not coerced.
  shared_->exit_request.reset();
  ExpectShows({
      {"ops.op_host_exit('3')", "TypeError/TypeError: expected i32"},
      {"ops.op_host_exit(true)", "TypeError/TypeError: expected i32"},
      {"ops.op_host_exit()", "TypeError/TypeError: expected i32"},
  });
  EXPECT_FALSE(shared_->exit_request.has_value());
}

TEST_F(HostOpsTest, PointerLockRequestsOnlyLockForTrue) {
  // Only the value true itself locks; 1 and 'yes' are truthy and still unlock. The empty string
  // stands for a call without an argument. The second "true" sets kLock again, so the last case
  // has to change the request and cannot pass on a leftover kUnlock.
  const std::vector<std::pair<std::string, LockRequest>> cases = {
      {"true", LockRequest::kLock},    {"1", LockRequest::kUnlock},
      {"false", LockRequest::kUnlock}, {"'yes'", LockRequest::kUnlock},
      {"true", LockRequest::kLock},    {"", LockRequest::kUnlock},
  };
  for (const auto& [arg, request] : cases) {
    EXPECT_EQ(Show("ops.op_host_lock_pointer(" + arg + ")"), "null");
    EXPECT_EQ(shared_->lock_request, request) << arg;
  }
  // The reported state is separate from the request: a lock request does not change
  // pointer_locked, so the test sets the field by hand to see the answer change.
  EXPECT_EQ(Show("ops.op_host_pointer_locked()"), "false");
  shared_->pointer_locked = true;
  EXPECT_EQ(Show("ops.op_host_pointer_locked()"), "true");
}

TEST_F(HostOpsTest, WindowOps) {
  // Before the window exists.
  ExpectShows({
      {"ops.op_host_window_handle()", "null"},
      {"ops.op_host_hinstance()", "null"},
      {"(() => { const s = new Uint32Array([7, 8]); ops.op_host_client_size(s); return [...s]; "
       "})()",
       "[7,8]"},
      {"ops.op_host_set_title('x')", "null"},
  });
  // From here the size and title ops find a window.
  AttachWindow();
  // Any non-null address will do as the instance handle, because the op wraps the pointer without
  // reading through it.
  int display = 0;
  shared_->hwnd = 0x2a00001;
  shared_->hinstance = &display;
  // An array with room for one element is left as it was, hence [5]. The subarray starts 8 bytes
  // into its buffer, so that case shows that the size is written at the start of the view and not
  // of the buffer. A view of the wrong type and a detached buffer give different texts.
  ExpectShows({
      {"typeof ops.op_host_window_handle()", "object"},
      {"typeof ops.op_host_hinstance()", "object"},
      {"(() => { const s = new Uint32Array(2); ops.op_host_client_size(s); return [...s]; })()",
       "[640,360]"},
      {"(() => { const s = new Uint32Array([5]); ops.op_host_client_size(s); return [...s]; })()",
       "[5]"},
      {"(() => { const s = new Uint32Array(4).subarray(2); ops.op_host_client_size(s); "
       "return [...s]; })()",
       "[640,360]"},
      {"ops.op_host_client_size(new Uint8Array(8))",
       "TypeError/TypeError: expected typed ArrayBufferView"},
      {"ops.op_host_client_size([0, 0])", "TypeError/TypeError: expected typed ArrayBufferView"},
      {"(() => { const s = new Uint32Array(2); %ArrayBufferDetach(s.buffer); "
       "return ops.op_host_client_size(s); })()",
       "TypeError/TypeError: buffer missing"},
      {"ops.op_host_set_title('Quillane \u00e9')", "null"},
  });
  // The title arrives as UTF-8: U+00E9 becomes the two bytes c3 a9.
  EXPECT_EQ(window_->title(), "Quillane \xc3\xa9");
  // Converting the title runs the script's own toString, and what that throws reaches the caller
  // unchanged.
  EXPECT_EQ(Show("ops.op_host_set_title({ toString() { throw new RangeError('ts'); } })"),
            "RangeError/RangeError: ts");
  // Other values are converted to strings, not refused, so the number 42 becomes the title "42".
  EXPECT_EQ(Show("ops.op_host_set_title(42)"), "null");
  EXPECT_EQ(window_->title(), "42");
}

TEST_F(HostOpsTest, UiPostReachesTheLayerOnly) {
  // Without a layer in Shared the post answers false and does not throw.
  EXPECT_EQ(Show("ops.op_host_ui_post('{\"a\":1}')"), "false");

  // Records each text before answering, so a refused message can still be seen to have arrived.
  struct Layer : HudPoster {
    bool PostJson(std::string_view json) override {
      posted.emplace_back(json);
      return accept;
    }
    std::vector<std::string> posted;
    bool accept = true;
  };
  auto layer = std::make_shared<Layer>();
  shared_->hud = layer;
  EXPECT_EQ(Show("ops.op_host_ui_post('{\"a\":1}')"), "true");
  layer->accept = false;  // the document left its allowed origin
  // The op does not parse the text: this one is not JSON and reaches the layer all the same. The
  // false is the layer's own answer.
  EXPECT_EQ(Show("ops.op_host_ui_post('not checked here')"), "false");
  EXPECT_THAT(layer->posted, testing::ElementsAre("{\"a\":1}", "not checked here"));
}

TEST_F(HostOpsTest, Files) {
  fs::create_directories(dir_);
  const std::string d = dir_.string();
  {
    // Both streams are temporaries, closed at the end of their statement, so the files are
    // complete before the script reads them.
    std::ofstream(dir_ / "empty");
    std::ofstream(dir_ / "three", std::ios::binary) << "abc";
  }
  // Writing subarray(1) of [1, 2, 3] must store only the viewed bytes, so the file reads back as
  // [2,3]. A missing file has the error class NotFound, while a directory gives a plain Error;
  // both carry the system's text. The rejected writes are checked before the backing buffer
  // matters, except for the detached one, which has its own text.
  ExpectShows({
      {"ops.op_host_read_file('" + d + "/empty').length", "0"},
      {"ops.op_host_read_file('" + d + "/empty') instanceof Uint8Array", "true"},
      {"[...ops.op_host_read_file('" + d + "/three')]", "[97,98,99]"},
      {"ops.op_host_read_file('" + d + "/none')", "NotFound/NotFound: No such file or directory"},
      {"ops.op_host_read_file('" + d + "')", "Error/Error: Is a directory"},
      {"ops.op_host_write_file('" + d + "/w', new Uint8Array([1, 2, 3]).subarray(1))", "null"},
      {"[...ops.op_host_read_file('" + d + "/w')]", "[2,3]"},
      {"ops.op_host_write_file('" + d + "/w', new Int32Array(1))",
       "TypeError/TypeError: expected typed ArrayBufferView"},
      {"ops.op_host_write_file('" + d + "/w', null)",
       "TypeError/TypeError: expected typed ArrayBufferView"},
      {"(() => { const b = new Uint8Array(2); %ArrayBufferDetach(b.buffer); "
       "return ops.op_host_write_file('" +
           d + "/w', b); })()",
       "TypeError/TypeError: buffer missing"},
      {"ops.op_host_write_file('" + d + "', new Uint8Array(1))", "Error/Error: Is a directory"},
  });

  testing::internal::CaptureStdout();
  // With no out_path the result goes to standard output with a newline added, and the op returns
  // an empty string, which JSON.stringify makes visible as a pair of quotes.
  EXPECT_EQ(Show("JSON.stringify(ops.op_host_write_result('line'))"), "\"\"");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "line\n");

  shared_->out_path = dir_ / "result.json";
  // With out_path set the op returns that path, and the file holds the text exactly, without the
  // newline that standard output gets.
  EXPECT_EQ(Show("ops.op_host_write_result('{}')"), (dir_ / "result.json").string());
  std::ifstream in(dir_ / "result.json");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "{}");
  // The parent directory is not created for the caller; the write fails instead.
  shared_->out_path = dir_ / "missing" / "result.json";
  EXPECT_EQ(Show("ops.op_host_write_result('{}')"), "NotFound/NotFound: No such file or directory");
}

TEST_F(HostOpsTest, ServicesWithoutTheirBackends) {
  // Arguments are checked before the backend: 'wide' as a width reports "expected u32" although no
  // upscaler could be created anyway. In evaluate, a plain array fails as params, while a DataView
  // of 7 bytes passes that check and only then meets the missing backend, so its size is not
  // looked at here. The reflex and update queries answer with data, not an error.
  ExpectShows({
      // The query answers instead of throwing, whatever its argument.
      {"ops.op_host_upscaler_query(42)",
       R"j({"available":false,"reason":"no upscaler backend (--sl / --fsr)"})j"},
      {"ops.op_host_upscaler_query()",
       R"j({"available":false,"reason":"no upscaler backend (--sl / --fsr)"})j"},
      {"ops.op_host_upscaler_stats('x')", "TypeError/TypeError: expected u32"},
      {"ops.op_host_upscaler_create({}, 'dlss', 'quality', 64, 32, 0, 0.5, 'default')", kNoBackend},
      {"ops.op_host_upscaler_create({}, 'dlss', 'quality', 'wide', 32, 0, 0, 'default')",
       "TypeError/TypeError: expected u32"},
      {"ops.op_host_upscaler_create({}, 'dlss', 'quality', 64, 32, 0, 'sharp', 'default')",
       "TypeError/TypeError: expected f64"},
      {"ops.op_host_upscaler_evaluate(1, null, null, null, null, null, null, "
       "new Float32Array(74))",
       kNoBackend},
      {"ops.op_host_upscaler_evaluate({}, null)", "TypeError/TypeError: expected u32"},
      // Names are strings or nothing, sharpness may be a BigInt, params any ArrayBufferView.
      {"ops.op_host_upscaler_create({}, 42, {toString() { throw 1; }}, 64, 32, 0, 1n, 7)",
       kNoBackend},
      {"ops.op_host_upscaler_create({}, 'fsr', 'quality', 64n, 32, 0, null, 'k')",
       "TypeError/TypeError: expected f64"},
      {"ops.op_host_upscaler_evaluate(1, null, null, null, null, null, null, [0, 0])",
       "Error/Error: evaluate: params"},
      {"ops.op_host_upscaler_evaluate(1, null, null, null, null, null, null, "
       "new DataView(new ArrayBuffer(7)))",
       kNoBackend},
      {"ops.op_host_upscaler_destroy(1)", kNoBackend},
      {"ops.op_host_upscaler_destroy('1')", "TypeError/TypeError: expected u32"},
      {"ops.op_host_upscaler_stats(1)", kNoBackend},
      {"ops.op_host_reflex_set(2, 0)", kNoBackend},
      {"ops.op_host_reflex_set(2, 'fast')", "TypeError/TypeError: expected u32"},
      {"ops.op_host_reflex_stats()", R"({"available":false})"},
      {"ops.op_host_framegen_set({}, true, 0)", kNoBackend},
      {"ops.op_host_framegen_set({}, true, 'hdr')", "TypeError/TypeError: expected u32"},
      {"ops.op_host_framegen_prepare({}, null, null, new Float32Array(21))", kNoBackend},
      {"ops.op_host_present_stats(true)", std::string(msg::kPresentStatsOwnOnly)},
      {"ops.op_host_present_stats(1)", std::string(msg::kPresentStatsOwnOnly)},
      {"ops.op_host_update_state()",
       R"({"installed":false,"current":"","available":null,"downloaded":null,)"
       R"("checking":false,"error":null,"pct":0})"},
      {"ops.op_host_update_restart()", "false"},
      {"ops.op_hal_canvas_get_current_texture()",
       "DOMException/InvalidStateError: Context is not configured"},
      {"ops.op_hal_canvas_present()", "undefined"},
      {"ops.op_hal_canvas_surface_presented({})", "TypeError/TypeError: expected GPUCanvasContext"},
  });
}

// With a registry the query needs a GPUDevice and the statistics a live instance; their errors
// are plain Errors, not NotSupportedError.
TEST_F(HostOpsTest, UpscalerQueryAndStatsWithARegistry) {
  // A registry without any backend is enough to move the query and the statistics past the "no
  // upscaler backend" answer and on to their own argument checks.
  auto upscalers = std::make_shared<UpscalerHost>(nullptr, nullptr, nullptr);
  std::vector<zrt::Extension> extensions =
      ScriptExtensions(std::make_shared<Shared>(), nullptr, nullptr, upscalers);
  extensions.push_back(zrt::testing::ExposeOps("host_ops_test", "ops", OpNames(), kShowJs));
  auto runtime = zrt::Runtime::Create({.extensions = std::move(extensions)});
  ASSERT_TRUE(runtime.ok()) << runtime.error().message;
  // An id of -1 passes the u32 conversion and simply names no live instance, so it gets the same
  // text as 7.
  const std::pair<const char*, const char*> cases[] = {
      {"ops.op_host_upscaler_query(42)", "Error/Error: query(device): not a GPUDevice"},
      {"ops.op_host_upscaler_query({})", "Error/Error: query(device): not a GPUDevice"},
      {"ops.op_host_upscaler_stats(7)", "Error/Error: stats: upscaler destroyed"},
      {"ops.op_host_upscaler_stats(-1)", "Error/Error: stats: upscaler destroyed"},
  };
  for (const auto& [expression, expected] : cases) {
    // Show would use the fixture's runtime, which has no registry, so the wrapping is repeated
    // here for the local one.
    EXPECT_EQ(Eval(**runtime, std::string("show(() => ") + expression + ")"), expected)
        << expression;
  }
}

// Frame generation's operations: without FrameGen in the registry they refuse before looking at
// any argument but the flags; with it, the arguments are checked in the operations' order.
TEST_F(HostOpsTest, FramegenOperationsWithARegistry) {
  const std::string no_fg =
      "DOMException/NotSupportedError: frame generation: run with --fg hwnd|new|wrap";
  // One expression with the text expected from each kind of registry, so that both passes below
  // run the same calls.
  struct Case {
    const char* expression;
    std::string without;  // a registry without frame generation
    std::string with;     // with frame generation
  };
  // The flag '7' fails alike in both columns because it is converted before frame generation is
  // looked for. With frame generation, prepare checks its params before the device: 20 floats, or
  // 21 doubles, report params, and only 21 floats get as far as the device error.
  const Case cases[] = {
      {"ops.op_host_framegen_set({}, true, 0)", no_fg, "Error/Error: framegen.set: not a GPUDevice"},
      {"ops.op_host_framegen_set({}, 1, 7)", no_fg, "Error/Error: framegen.set: not a GPUDevice"},
      {"ops.op_host_framegen_set({}, true, '7')", "TypeError/TypeError: expected u32",
       "TypeError/TypeError: expected u32"},
      {"ops.op_host_framegen_set({}, true, 7n)", no_fg, "Error/Error: framegen.set: not a GPUDevice"},
      {"ops.op_host_framegen_prepare({}, null, null, new Float32Array(21))", no_fg,
       "Error/Error: prepare: not a GPUDevice"},
      {"ops.op_host_framegen_prepare({}, null, null, new Float32Array(20))", no_fg,
       "Error/Error: prepare: params"},
      {"ops.op_host_framegen_prepare({}, null, null, new Float64Array(21))", no_fg,
       "Error/Error: prepare: params"},
  };
  // Each pass builds its own registry and runtime, so nothing carries over from the pass without
  // frame generation to the one with it.
  for (const bool with : {false, true}) {
    auto frame_gen = with ? std::make_shared<FrameGen>(nullptr, FrameGenVariant::kHwnd) : nullptr;
    auto upscalers = std::make_shared<UpscalerHost>(nullptr, nullptr, nullptr, frame_gen);
    std::vector<zrt::Extension> extensions =
        ScriptExtensions(std::make_shared<Shared>(), nullptr, nullptr, upscalers);
    extensions.push_back(zrt::testing::ExposeOps("host_ops_test", "ops", OpNames(), kShowJs));
    auto runtime = zrt::Runtime::Create({.extensions = std::move(extensions)});
    ASSERT_TRUE(runtime.ok()) << runtime.error().message;
    for (const Case& c : cases) {
      EXPECT_EQ(Eval(**runtime, std::string("show(() => ") + c.expression + ")"),
                with ? c.with : c.without)
          << c.expression << (with ? " with" : " without");
    }
  }
}

// Each runtime's ops act on its own Shared, also while another host runtime lives on the thread.
TEST_F(HostOpsTest, TwoRuntimesOnOneThreadKeepTheirOwnShared) {
  // The two plain calls gather type feedback before V8 is told to optimise, so the later calls can
  // take the fast entry. 2000 of them must agree with the first, or the script returns "mixed".
  // The result pairs the optimised answer with one from an unoptimised call, so "true true" means
  // both entries read the same Shared.
  constexpr char kLockedLoop[] = R"js(
(() => {
  const locked = () => ops.op_host_pointer_locked();
  %PrepareFunctionForOptimization(locked);
  locked();
  locked();
  %OptimizeFunctionOnNextCall(locked);
  const seen = locked();
  for (let i = 0; i < 2000; i++) {
    if (locked() !== seen) return "mixed";
  }
  ops.op_host_exit(5);
  return `${seen} ${ops.op_host_pointer_locked()}`;
})()
)js";
  auto other_shared = std::make_shared<Shared>();
  // The fixture's own flag stays false, so a runtime that reached the wrong Shared would give the
  // wrong word in its result.
  other_shared->pointer_locked = true;
  {
    std::vector<zrt::Extension> extensions = ScriptExtensions(other_shared);
    extensions.push_back(zrt::testing::ExposeOps("host_ops_test", "ops", OpNames(), kShowJs));
    auto other = zrt::Runtime::Create({.extensions = std::move(extensions)});
    ASSERT_TRUE(other.ok()) << other.error().message;
    EXPECT_EQ(Eval(**other, kLockedLoop), "true true");
    // Runs while the other runtime is still alive and was the last one used.
    EXPECT_EQ(Eval(*runtime_, kLockedLoop), "false false");
    EXPECT_EQ(other_shared->exit_request, 5);
    EXPECT_EQ(shared_->exit_request, 5);
    // Both requests are cleared so that the last check can tell whether the surviving runtime's
    // exit(5) went to the wrong Shared.
    other_shared->exit_request.reset();
    shared_->exit_request.reset();
  }
  // The other runtime is gone; this one still finds its own.
  EXPECT_EQ(Eval(*runtime_, kLockedLoop), "false false");
  // The test still owns this Shared after its runtime is gone, so a stray write would show here.
  EXPECT_FALSE(other_shared->exit_request.has_value());
}

// The fast entries run when V8 has optimised the caller; each must give what the general entry
// gives, errors included.
TEST_F(HostOpsTest, FastEntriesAgreeWithTheGeneralEntries) {
  // Without a window both size entries would leave the array alone and the comparison with 640 and
  // 360 would fail.
  AttachWindow();
  // Each wrapper is called twice, marked for optimisation and called again before the loop. The
  // loop zeroes the array each round, so an old size cannot pass for a new one. destroy and reflex
  // catch inside the wrapper and return the error's name, which shows that the throw survives the
  // optimised call. The script stops at the first difference and returns what differed.
  EXPECT_EQ(Eval(*runtime_, R"js(
(() => {
  const results = [];
  const exit = (c) => ops.op_host_exit(c);
  const size = (s) => ops.op_host_client_size(s);
  const lock = (l) => ops.op_host_lock_pointer(l);
  const locked = () => ops.op_host_pointer_locked();
  const restart = () => ops.op_host_update_restart();
  const present = () => ops.op_hal_canvas_present();
  const destroy = (id) => {
    try { ops.op_host_upscaler_destroy(id); return "no throw"; } catch (e) { return e.name; }
  };
  const reflex = (m, l) => {
    try { ops.op_host_reflex_set(m, l); return "no throw"; } catch (e) { return e.name; }
  };
  const s = new Uint32Array(2);
  for (const [fn, args] of [[exit, [1]], [size, [s]], [lock, [true]], [locked, []],
                            [restart, []], [present, []], [destroy, [1]], [reflex, [1, 0]]]) {
    %PrepareFunctionForOptimization(fn);
    fn(...args);
    fn(...args);
    %OptimizeFunctionOnNextCall(fn);
    fn(...args);
  }
  for (let i = 0; i < 5000; i++) {
    s[0] = 0; s[1] = 0;
    size(s);
    if (s[0] !== 640 || s[1] !== 360) return `size ${s}`;
    // "none" is null from the general entry and undefined from the fast one.
    if (exit(i) != null) return "exit result";
    if (locked() !== false) return "locked";
    if (restart() !== false) return "restart";
    if (destroy(i) !== "NotSupportedError") return `destroy ${destroy(i)}`;
    if (reflex(i % 3, i) !== "NotSupportedError") return "reflex";
    present();
  }
  exit(4999.5);
  lock(false);
  return "same";
})()
)js"),
            "same");
  // The closing exit(4999.5) is cut to 4999, the same rule as for 3.9 in the exit test.
  EXPECT_EQ(shared_->exit_request, 4999);
  // The warm-up calls asked for kLock, so kUnlock here comes from the closing lock(false).
  EXPECT_EQ(shared_->lock_request, LockRequest::kUnlock);
}

}  // namespace
}  // namespace zantrel_host
