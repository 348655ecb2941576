// The module loader as scripts meet it: specifiers, import.meta, dynamic import, top-level
// await, and the texts of failed loads.
#include "runtime/module_map.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "runtime/messages.h"
#include "runtime/runtime.h"
#include "runtime/test_support.h"

namespace zrt {
namespace {

using ::testing::HasSubstr;
using testing::LogOf;
using testing::RunMain;
using testing::TempDir;

class ModuleMapTest : public ::testing::Test {
 protected:
  // A failed ASSERT here keeps the test body from running, so the tests use runtime_ without
  // checking it.
  void SetUp() override {
    testing::StartTestV8();
    std::vector<Extension> extensions;
    extensions.push_back(testing::TestHostExtension());
    auto made = Runtime::Create({.extensions = std::move(extensions)});
    ASSERT_TRUE(made.ok()) << made.error().message;
    runtime_ = std::move(made).value();
  }

  // Declared before runtime_ and so destroyed after it: the files outlive the runtime that reads
  // them.
  TempDir dir_;
  std::unique_ptr<Runtime> runtime_;
};

TEST_F(ModuleMapTest, ResolvesRelativeAndAbsoluteSpecifiers) {
  dir_.Write("a/b/leaf.js", "export const leaf = 'leaf';");
  dir_.Write("a/sibling.js", "export { leaf } from './b/leaf.js';");
  dir_.Write("top.js", "export const top = 'top';");
  std::string abs_url = dir_.Url("top.js");
  std::string abs_path = dir_.path() + "/top.js";
  // The main module sits in a/, so './sibling.js' is a/sibling.js and '../top.js' is the file in
  // the root. './b/../sibling.js' leads back to a/sibling.js, which only re-exports leaf, so the
  // last word logged also covers a re-export seen through a namespace.
  std::string main = dir_.Write(
      "a/main.js",
      "import { leaf } from './sibling.js';\n"
      "import { top } from '../top.js';\n"
      "import { top as viaUrl } from '" + abs_url + "';\n"
      "import { top as viaPath } from '" + abs_path + "';\n"
      "import * as again from './b/../sibling.js';\n"
      "host.log([leaf, top, viaUrl, viaPath, again.leaf].join(' '));\n");
  EXPECT_EQ(RunMain(*runtime_, main), "");
  EXPECT_EQ(LogOf(*runtime_), "leaf top top top leaf");
}

// The specifier spells the folder with a plain space, while import.meta.url must show the URL form
// with %20. The main module's own url must equal the URL it was started with.
TEST_F(ModuleMapTest, ImportMetaUrlIsTheModulesFileUrl) {
  dir_.Write("with space/dep.js", "export const url = import.meta.url;");
  std::string main = dir_.Write("main.js",
                                "import { url } from './with space/dep.js';\n"
                                "host.log(import.meta.url);\n"
                                "host.log(url);\n");
  EXPECT_EQ(RunMain(*runtime_, main), "");
  EXPECT_EQ(LogOf(*runtime_), main + "," + dir_.Url("with space/dep.js"));
  EXPECT_THAT(LogOf(*runtime_), HasSubstr("/with%20space/dep.js"));
}

// './dyn.js' is written in sub/loader.js but the call comes from main.js. It must lead to
// sub/dyn.js, as the referrer is the script that contains the import(); there is no dyn.js beside
// main.js. The second import names the same file from another folder and must find the module
// already evaluated: its log line appears once and both namespaces are the same object.
TEST_F(ModuleMapTest, DynamicImportResolvesAgainstTheImporter) {
  dir_.Write("sub/dyn.js", "host.log('dyn evaluated'); export const value = 7;");
  dir_.Write("sub/loader.js", "export const load = () => import('./dyn.js');");
  std::string main = dir_.Write("main.js",
                                "import { load } from './sub/loader.js';\n"
                                "const pending = load();\n"
                                "host.log('after import()');\n"
                                "const ns = await pending;\n"
                                "const again = await import('./sub/dyn.js');\n"
                                "host.log(ns.value + ' ' + (ns === again));\n");
  EXPECT_EQ(RunMain(*runtime_, main), "");
  // import() never runs the module inside the caller's turn.
  EXPECT_EQ(LogOf(*runtime_), "after import(),dyn evaluated,7 true");
}

TEST_F(ModuleMapTest, TopLevelAwaitCompletesThroughTheLoop) {
  dir_.Write("slow.js",
             "await new Promise((resolve) => host.setTimeout(resolve, 5));\n"
             "export const ready = 'ready';\n");
  std::string main = dir_.Write("main.js",
                                "host.log('start');\n"
                                "const { ready } = await import('./slow.js');\n"
                                "host.log(ready);\n");
  // The steps of a run are made one by one here, so that the state can be checked while the
  // evaluation is still waiting.
  auto loaded = runtime_->LoadMainModule(main);
  ASSERT_TRUE(loaded.ok()) << loaded.error().message;
  auto evaluation = runtime_->EvaluateModule(loaded.value());
  ASSERT_TRUE(evaluation.ok()) << evaluation.error().message;
  // Evaluation runs main.js up to its first await. The import is only queued at that point, so
  // nothing after the await has been logged.
  EXPECT_EQ(LogOf(*runtime_), "start");
  auto state = runtime_->PollEvaluation(evaluation.value());
  ASSERT_TRUE(state.ok()) << state.error().message;
  EXPECT_EQ(state.value(), EvaluationState::kPending);

  // Going idle takes loading slow.js, its 5 ms timer and then the rest of main.js, which logs the
  // imported value.
  auto idle = runtime_->RunUntilIdle();
  ASSERT_TRUE(idle.ok()) << idle.error().message;
  state = runtime_->PollEvaluation(evaluation.value());
  ASSERT_TRUE(state.ok()) << state.error().message;
  EXPECT_EQ(state.value(), EvaluationState::kFinished);
  EXPECT_EQ(LogOf(*runtime_), "start,ready");
}

// No timer or import is left that could settle the promise, so the loop runs dry with the
// evaluation still pending. That must give an error naming the main module, not a hang or a quiet
// success.
TEST_F(ModuleMapTest, TopLevelAwaitThatCanNeverSettleIsAnError) {
  std::string main = dir_.Write("main.js", "await new Promise(() => {});\n");
  EXPECT_EQ(RunMain(*runtime_, main), msg::StalledTopLevelAwait(main));
}

// Each failure's whole rendering, as "[host] error: " will show it.
TEST_F(ModuleMapTest, FailedLoadsRenderWhatAndWhere) {
  struct Case {
    const char* name;
    std::string main_source;
    std::vector<std::pair<std::string, std::string>> files;
    // "$" stands for the main module's URL, "@" for its folder's; a failed import is placed
    // at its specifier.
    std::string expected;
  };
  // Positions count from 1. In "import './missing.js'" the quote follows seven characters, which
  // gives column 8; in mid.js two leading spaces and the 18 characters of "import { a } from " put
  // it at column 21. Error objects are placed where they were constructed: "throw " takes six
  // characters, so the new Error stands at 2:7. A thrown string has no such place, and its
  // rendering is a single line.
  const Case cases[] = {
      {"missing import", "const x = 1;\nimport './missing.js';\n", {},
       "Uncaught TypeError: " + msg::ModuleNotFound("@missing.js") + "\n    at $:2:8"},
      {"missing nested import", "import './mid.js';\n",
       {{"mid.js", "\n  import { a } from './missing.js';\n"}},
       "Uncaught TypeError: " + msg::ModuleNotFound("@missing.js") + "\n    at @mid.js:2:21"},
      {"syntax error", "let ok = 1;\nlet x = ;\n", {},
       "Uncaught SyntaxError: Unexpected token ';'\n    at $:2:9"},
      {"syntax error in import", "import './bad.js';\n", {{"bad.js", "export const = 3;\n"}},
       "Uncaught SyntaxError: Unexpected token '='\n    at @bad.js:1:14"},
      {"missing export", "import { nope } from './lib.js';\n",
       {{"lib.js", "export const yes = 1;"}},
       "Uncaught SyntaxError: The requested module './lib.js' does not provide an export named "
       "'nope'\n    at $:1:10"},
      {"bare specifier", "import 'lodash';\n", {},
       "Uncaught TypeError: " + msg::BareSpecifier("lodash", "$") + "\n    at $:1:8"},
      {"other scheme", "import 'https://example.com/x.js';\n", {},
       "Uncaught TypeError: " + msg::UnsupportedScheme("https://example.com/x.js") +
           "\n    at $:1:8"},
      {"top-level throw", "\nthrow new Error('boom');\n", {},
       "Uncaught Error: boom\n    at $:2:7"},
      {"top-level throw of a string", "throw 'plain';\n", {}, "Uncaught plain"},
      {"rejected top-level await", "await Promise.reject(new RangeError('late'));\n", {},
       "Uncaught RangeError: late\n    at $:1:22"},
  };
  int n = 0;
  for (const Case& c : cases) {
    // The cases share one runtime, which caches compiled modules by URL. A folder for each case
    // gives its main.js a new URL; otherwise a case could get the module of an earlier one.
    std::string folder = "case" + std::to_string(n++) + "/";
    for (const auto& [name, source] : c.files) dir_.Write(folder + name, source);
    std::string main = dir_.Write(folder + "main.js", c.main_source);
    std::string expected = c.expected;
    // Each pass replaces the first mark still left and then searches from the start again, so the
    // loops rely on URLs that contain neither '$' nor '@'.
    for (size_t at; (at = expected.find('$')) != std::string::npos;) expected.replace(at, 1, main);
    for (size_t at; (at = expected.find('@')) != std::string::npos;) {
      expected.replace(at, 1, dir_.Url(folder));
    }
    EXPECT_EQ(RunMain(*runtime_, main), expected) << c.name;
  }
}

// No import led to the main module, so the rendering ends after the message, without a line for
// the place.
TEST_F(ModuleMapTest, MissingMainModuleNamesItsUrl) {
  std::string url = dir_.Url("nope.js");
  EXPECT_EQ(RunMain(*runtime_, url), "Uncaught TypeError: " + msg::ModuleNotFound(url));
  // A folder can be opened but is not a regular file, and the loader answers with the same error
  // as for a missing one.
  std::string folder = dir_.Url("");
  EXPECT_EQ(RunMain(*runtime_, folder), "Uncaught TypeError: " + msg::ModuleNotFound(folder));
}

// The four specifiers fail at different stages: reading, compiling, evaluating and resolving. In
// each case the script can catch the error, and its message holds no location, unlike the
// rendering of a failed static import.
TEST_F(ModuleMapTest, FailedDynamicImportsRejectWithTheirError) {
  dir_.Write("bad.js", "export const = 3;\n");
  dir_.Write("throws.js", "throw new TypeError('inside');\n");
  std::string main = dir_.Write(
      "main.js",
      "for (const s of ['./missing.js', './bad.js', './throws.js', 'bare']) {\n"
      "  try { await import(s); } catch (e) { host.log(e.name + ': ' + e.message); }\n"
      "}\n");
  EXPECT_EQ(RunMain(*runtime_, main), "");
  EXPECT_EQ(LogOf(*runtime_),
            "TypeError: " + msg::ModuleNotFound(dir_.Url("missing.js")) +
                ",SyntaxError: Unexpected token '='" + ",TypeError: inside" +
                ",TypeError: " + msg::BareSpecifier("bare", main));
}

// Nothing awaits the import, so main.js itself finishes without error. The rejected promise has no
// handler, and the loop reports it, marked as "in promise" and without the place of the import.
TEST_F(ModuleMapTest, UnhandledFailedDynamicImportIsTheLoopsError) {
  std::string main = dir_.Write("main.js", "import('./missing.js');\n");
  EXPECT_EQ(RunMain(*runtime_, main),
            "Uncaught (in promise) TypeError: " + msg::ModuleNotFound(dir_.Url("missing.js")));
}

// The first attempt compiles lib.js, which stays in the map, while late.js gets no entry. The
// second import must walk the imports of lib.js again to pick up late.js, and 41 + 1 then gives
// 42.
TEST_F(ModuleMapTest, AModuleWhoseImportWasMissingLoadsOnceTheFileExists) {
  dir_.Write("lib.js", "import { v } from './late.js'; export const w = v + 1;");
  std::string main = dir_.Write(
      "main.js",
      "try { await import('./lib.js'); } catch (e) { host.log('first failed'); }\n"
      "await new Promise((resolve) => host.setTimeout(resolve, 0));\n"
      "host.log((await import('./lib.js')).w);\n");
  auto loaded = runtime_->LoadMainModule(main);
  ASSERT_TRUE(loaded.ok());
  auto evaluation = runtime_->EvaluateModule(loaded.value());
  ASSERT_TRUE(evaluation.ok());
  ASSERT_TRUE(runtime_->PollOnce().ok());  // first import fails, timer armed
  EXPECT_EQ(LogOf(*runtime_), "first failed");
  // Written while main.js waits for its timer, that is after the first import() has failed and
  // before the second one is made.
  dir_.Write("late.js", "export const v = 41;");
  ASSERT_TRUE(runtime_->RunUntilIdle().ok());
  EXPECT_EQ(LogOf(*runtime_), "first failed,42");
}

}  // namespace
}  // namespace zrt
