/*
 * Exercises whole runtimes: each test builds one or more with small extensions made on the spot,
 * runs script in them and compares the strings that come back. MakeRuntime puts the test host
 * extension first, which gives scripts a host object whose log is kept in the runtime's state.
 * Script reaches a runtime in two ways: RunMain loads a module from a temporary directory and runs
 * the loop until idle, while Eval runs a classic script in the global scope. The tests cover
 * module access rules, extension start-up, lazy modules, teardown and the nesting of entered
 * isolates.
 */
#include "runtime/runtime.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "runtime/messages.h"
#include "runtime/test_support.h"

namespace zrt {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing::Eval;
using testing::ExposeOps;
using testing::LogOf;
using testing::RunMain;
using testing::TempDir;
using testing::TestHostExtension;

// V8 is started with the test flags first, because Create would otherwise start it without them.
// The host extension leads the list, so the entry modules of the given extensions can already use
// its global. It unwraps the result, so a test that expects creation to fail calls Runtime::Create
// itself.
std::unique_ptr<Runtime> MakeRuntime(std::vector<Extension> extensions = {}) {
  testing::StartTestV8();
  std::vector<Extension> all;
  all.push_back(TestHostExtension());
  for (auto& ext : extensions) all.push_back(std::move(ext));
  auto runtime = Runtime::Create({.extensions = std::move(all)});
  EXPECT_TRUE(runtime.ok()) << runtime.error().message;
  return std::move(runtime).value();
}

// The foundation: a file module imports a second one and calls a native op through the
// object the host extension set up.
TEST(RuntimeTest, ModuleImportsAnotherAndCallsAnOp) {
  TempDir dir;
  dir.Write("lib/util.js", "export function twice(x) { return x * 2; }\n");
  std::string main = dir.Write("main.js",
                               "import { twice } from './lib/util.js';\n"
                               "host.log(host.add(twice(20), 2));\n");
  auto runtime = MakeRuntime();
  // RunMain returns an empty string only when the module finished without error; the log then
  // shows twice(20) + 2 = 42.
  EXPECT_EQ(RunMain(*runtime, main), "");
  EXPECT_EQ(LogOf(*runtime), "42");
}

TEST(RuntimeTest, OpsAreNotReachableFromUserScripts) {
  TempDir dir;
  auto runtime = MakeRuntime();
  // The host extension removed its own handle on the ops; nothing else leaks them.
  EXPECT_EQ(Eval(*runtime, "typeof testOps + ' ' + typeof op_test_log"), "undefined undefined");

  std::string main = dir.Write("main.js", "import { op_test_log } from 'ext:core/ops';\n");
  // The position is that of the specifier, not of the statement: its opening quote is the 29th
  // character of the line.
  EXPECT_EQ(RunMain(*runtime, main),
            "Uncaught TypeError: " + msg::BuiltinFromUser("ext:core/ops", main) +
                "\n    at " + main + ":1:29");

  // Each refused import is caught inside the loop, so the module itself finishes and logs one
  // entry per specifier. The upper-case one checks that changing the case of the scheme does not
  // get past the rule.
  std::string dynamic = dir.Write(
      "dynamic.js",
      "for (const s of ['ext:core/ops', 'ext:core/mod.js', 'EXT:core/mod.js']) {\n"
      "  try { await import(s); host.log('imported ' + s); }\n"
      "  catch (e) { host.log(e.constructor.name); }\n"
      "}\n");
  EXPECT_EQ(RunMain(*runtime, dynamic), "");
  EXPECT_EQ(LogOf(*runtime), "TypeError,TypeError,TypeError");
}

TEST(RuntimeTest, StateInitialisersRunBeforeEntryModules) {
  struct Greeting {
    std::string text;
  };
  // The entry module calls the op while Create is still running, so the greeting can only be right
  // if init_state has filled the store by then.
  Extension ext = ExposeOps("greeter", "greeter", {"op_greeting"},
                            "globalThis.greeting = ops.op_greeting();");
  ext.ops = {{"op_greeting", [](OpCall& call) {
                std::string text = call.state<Greeting>().text;
                call.Return(v8::String::NewFromUtf8(call.isolate(), text.c_str()).ToLocalChecked());
              }}};
  ext.init_state = [](StateStore& state) { state.Put(Greeting{"hello"}); };
  auto runtime = MakeRuntime({std::move(ext)});
  EXPECT_EQ(Eval(*runtime, "greeting"), "hello");
  EXPECT_EQ(runtime->state().Get<Greeting>().text, "hello");
}

// A runtime whose heap is left to the process's exit still ends everything but the heap: its
// state (native records that release GPU objects among them) and its teardown hooks.
TEST(RuntimeTest, ARuntimeLeavingItsHeapToTheExitStillReleasesItsStateAndRunsItsHooks) {
  // Put moves the value several times on its way into the store. A moved-from object has a null
  // count and adds nothing, so the counter rises once, for the stored value alone.
  struct Released {
    std::shared_ptr<int> count;
    explicit Released(std::shared_ptr<int> c) : count(std::move(c)) {}
    Released(Released&&) = default;
    ~Released() {
      if (count) ++*count;
    }
  };
  // Both counters are declared before the runtime, so they outlive the value and the hook that
  // write to them during its destruction.
  auto released = std::make_shared<int>(0);
  int hooks = 0;
  auto runtime = MakeRuntime();
  runtime->state().Put(Released(released));
  runtime->AddTeardownHook([&hooks] { ++hooks; });
  // Leaves the runtime with a 1 MiB array buffer (1 << 20 = 1048576 bytes), so teardown is tested
  // with buffer memory in use.
  EXPECT_EQ(Eval(*runtime, "new ArrayBuffer(1 << 20).byteLength"), "1048576");
  runtime->LeaveHeapToProcessExit();
  runtime.reset();
  EXPECT_EQ(*released, 1);
  EXPECT_EQ(hooks, 1);
}

// A runtime that stays entered is the thread's isolate between its scopes; another runtime's
// scopes and a whole other runtime's life nest inside, and its end leaves the thread as it was.
TEST(RuntimeTest, ARuntimeThatStaysEnteredIsTheThreadsIsolateUntilItGoes) {
  auto outer = MakeRuntime();
  // Creating a runtime leaves no isolate entered behind it, so what is current from here on comes
  // from StayEntered.
  ASSERT_EQ(v8::Isolate::TryGetCurrent(), nullptr);
  outer->StayEntered();
  outer->StayEntered();  // once is enough
  EXPECT_EQ(Eval(*outer, "globalThis.n = 1; n"), "1");
  EXPECT_EQ(v8::Isolate::TryGetCurrent(), outer->isolate());

  // This one never stays entered: it is current only within its own scopes, and each of them hands
  // the thread back to outer.
  auto other = MakeRuntime();
  EXPECT_EQ(Eval(*other, "globalThis.n = 2; n"), "2");
  EXPECT_EQ(v8::Isolate::TryGetCurrent(), outer->isolate());
  auto inner = MakeRuntime();
  inner->StayEntered();
  EXPECT_EQ(v8::Isolate::TryGetCurrent(), inner->isolate());
  // Enters outer again on top of inner. The scope restores inner when it ends, and each context
  // still has its own n.
  EXPECT_EQ(Eval(*outer, "n"), "1");
  EXPECT_EQ(Eval(*other, "n"), "2");
  EXPECT_EQ(v8::Isolate::TryGetCurrent(), inner->isolate());
  // Inner has to go before outer, as the entry made last must be left first. Other holds no
  // lasting entry, so its place in this order is free.
  inner.reset();
  EXPECT_EQ(v8::Isolate::TryGetCurrent(), outer->isolate());
  other.reset();
  EXPECT_EQ(Eval(*outer, "n"), "1");
  outer->LeaveHeapToProcessExit();
  outer.reset();
  EXPECT_EQ(v8::Isolate::TryGetCurrent(), nullptr);
}

// The first runtime is destroyed while the second one's entry still lies on top of its own, which
// is the order the destructor refuses.
TEST(RuntimeDeathTest, ARuntimeThatStaysEnteredStopsTheProcessWhenEntriesDoNotNest) {
  // This style runs the test binary afresh for the dying statement instead of only forking, which
  // matters because V8 has worker threads that a fork would not carry over.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        auto first = MakeRuntime();
        first->StayEntered();
        auto second = MakeRuntime();
        second->StayEntered();
        first.reset();
      },
      std::string(msg::kStayingEntryOutOfOrder));
}

TEST(RuntimeTest, LaterExtensionsImportEarlierOnesModules) {
  // The first extension has no entry point, so its module runs only because the second one imports
  // it: 41 + 1 = 42.
  Extension first;
  first.name = "first";
  first.modules = {{"ext:first/value.js", "export const value = 41;"}};
  Extension second;
  second.name = "second";
  second.entry_point = "ext:second/entry.js";
  second.modules = {{"ext:second/entry.js",
                     "import { value } from 'ext:first/value.js';\n"
                     "globalThis.fromFirst = value + 1;\n"}};
  auto runtime = MakeRuntime({std::move(first), std::move(second)});
  EXPECT_EQ(Eval(*runtime, "fromFirst"), "42");
}

TEST(RuntimeTest, CreationFailsOnBrokenExtensions) {
  testing::StartTestV8();
  struct Case {
    const char* what;
    std::vector<Extension> extensions;
    std::string expected;
  };
  Extension throws;
  throws.name = "thrower";
  throws.entry_point = "ext:thrower/entry.js";
  throws.modules = {{"ext:thrower/entry.js", "throw new Error('bad start');"}};
  Extension duplicate_op;
  duplicate_op.name = "dup";
  // The core extension, registered ahead of these, already has an op of this name.
  duplicate_op.ops = {{"op_print", [](OpCall&) {}}};
  Extension bad_specifier;
  bad_specifier.name = "bad";
  bad_specifier.modules = {{"file:///x.js", ""}};
  Extension missing_import;
  missing_import.name = "missing";
  missing_import.entry_point = "ext:missing/entry.js";
  missing_import.modules = {{"ext:missing/entry.js", "import 'ext:missing/gone.js';"}};

  // The extensions are moved in below, by index, because an initialiser list would copy them. The
  // order of the cases must therefore match those four lines.
  Case cases[] = {
      {"entry throws", {}, "Extension \"thrower\" failed to start: Uncaught Error: bad start"},
      {"duplicate op", {}, msg::DuplicateOp("op_print")},
      {"non-ext specifier", {}, msg::BadBuiltinSpecifier("file:///x.js")},
      {"missing built-in", {},
       "Extension \"missing\" failed to start: Uncaught TypeError: " +
           msg::UnknownBuiltin("ext:missing/gone.js")},
  };
  cases[0].extensions.push_back(std::move(throws));
  cases[1].extensions.push_back(std::move(duplicate_op));
  cases[2].extensions.push_back(std::move(bad_specifier));
  cases[3].extensions.push_back(std::move(missing_import));
  for (Case& c : cases) {
    auto runtime = Runtime::Create({.extensions = std::move(c.extensions)});
    ASSERT_FALSE(runtime.ok()) << c.what;
    // Only the start is compared, as a rendered script error may go on with the places it was
    // thrown from.
    EXPECT_THAT(runtime.error().message, StartsWith(c.expected)) << c.what;
  }
}

// Entry.js is the only module that runs at creation. The others wait until loadLazyModule names
// them, and that call hands back the module's exports at once, which is why a module with a
// top-level await is refused.
TEST(RuntimeTest, LazyModulesEvaluateOnceOnFirstLoad) {
  Extension ext;
  ext.name = "lazy";
  ext.entry_point = "ext:lazy/entry.js";
  ext.modules = {
      {"ext:lazy/entry.js",
       "import { core } from 'ext:core/mod.js';\n"
       "globalThis.loadHeavy = () => core.loadLazyModule('ext:lazy/heavy.js');\n"
       "globalThis.loadAwaiting = () => core.loadLazyModule('ext:lazy/awaits.js');\n"
       "globalThis.loadMissing = () => core.loadLazyModule('ext:lazy/none.js');\n"},
      {"ext:lazy/heavy.js",
       "globalThis.heavyRuns = (globalThis.heavyRuns ?? 0) + 1;\n"
       "export const answer = 42;\n"},
      {"ext:lazy/awaits.js", "await 0;\nexport const late = 1;\n"},
  };
  auto runtime = MakeRuntime({std::move(ext)});
  EXPECT_EQ(Eval(*runtime, "typeof heavyRuns"), "undefined");
  // A second evaluation would raise heavyRuns to 2, and a === b shows that both calls give the
  // same object. Eval runs classic scripts, so a and b stay declared in this context and a later
  // Eval cannot declare them again with const.
  EXPECT_EQ(Eval(*runtime, "const a = loadHeavy(), b = loadHeavy();"
                           "[a.answer, a === b, heavyRuns].join()"),
            "42,true,1");
  // The "threw: " prefix is added by Eval; the rest is the rendered error.
  EXPECT_THAT(Eval(*runtime, "loadAwaiting()"),
              StartsWith("threw: Uncaught Error: " + msg::LazyModuleAwaits("ext:lazy/awaits.js")));
  EXPECT_THAT(Eval(*runtime, "loadMissing()"),
              HasSubstr(msg::UnknownBuiltin("ext:lazy/none.js")));
}

// The entry module replaces Array.prototype.join and then calls the primordial, which still gives
// 1-2. JSONStringify yields {} because x was defined as non-enumerable.
TEST(RuntimeTest, CoreModuleOffersPrimordialsAndPrint) {
  Extension ext;
  ext.name = "uses_core";
  ext.entry_point = "ext:uses_core/entry.js";
  ext.modules = {{"ext:uses_core/entry.js",
                  "import { core, primordials } from 'ext:core/mod.js';\n"
                  "const { ArrayPrototypeJoin, ObjectDefineProperty, JSONStringify,\n"
                  "        MapPrototypeGetSize, SymbolIterator } = primordials;\n"
                  "Array.prototype.join = () => 'tampered';\n"
                  "const o = {};\n"
                  "ObjectDefineProperty(o, 'x', core.propNonEnumerable(1));\n"
                  "globalThis.report = [ArrayPrototypeJoin([1, 2], '-'), JSONStringify(o),\n"
                  "  MapPrototypeGetSize(new Map([[1, 1]])), SymbolIterator === Symbol.iterator,\n"
                  "  Object.isFrozen(primordials), Object.isFrozen(core)];\n"
                  "core.print('printed by core\\n');\n"}};
  ::testing::internal::CaptureStdout();
  auto runtime = MakeRuntime({std::move(ext)});
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "printed by core\n");
  EXPECT_EQ(Eval(*runtime, "JSON.stringify(report)"), R"(["1-2","{}",1,true,true,true])");
}

}  // namespace
}  // namespace zrt
