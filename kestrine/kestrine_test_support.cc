/*
 * Builds a script runtime for tests and drives it. V8 is started first, then the standard
 * extensions, the binding and the test's own extensions are gathered into one list that creates
 * the runtime. Scripts then run through the runtime's own test evaluation, with a variant that
 * also settles pending work, and garbage collection can be forced between scripts.
 */
#include "kestrine/kestrine_test_support.h"

#include <v8-cppgc.h>

#include <cstdlib>

#include "kestrine/extension.h"
#include "runtime/ext/console/console_extension.h"
#include "runtime/ext/url/url_extension.h"
#include "runtime/ext/web/web_extension.h"
#include "runtime/ext/webidl/webidl_extension.h"
#include "runtime/test_support.h"
#include "runtime/v8_process.h"

namespace kestrine::testing {

std::unique_ptr<zrt::Runtime> MakeRuntime(const ClassTable& classes,
                                          std::vector<zrt::Extension> extra) {
  // V8 must be running before a runtime is created, so each call asks for it here.
  zrt::testing::StartTestV8();
  std::vector<zrt::Extension> extensions;
  extensions.push_back(zrt::ext::MakeWebIdlExtension());
  extensions.push_back(zrt::ext::MakeConsoleExtension());
  extensions.push_back(zrt::ext::MakeUrlExtension());
  extensions.push_back(zrt::ext::MakeWebExtension());
  extensions.push_back(MakeKestrineExtension(classes));
  // The test's extensions go last, so an expose module is listed after the binding.
  for (zrt::Extension& ext : extra) extensions.push_back(std::move(ext));
  auto made = zrt::Runtime::Create({.extensions = std::move(extensions)});
  if (!made.ok()) {
    // A runtime that cannot be made ends the whole test process, so callers never get a null
    // pointer.
    std::fprintf(stderr, "test runtime: %s\n", made.error().Text().c_str());
    std::abort();
  }
  return std::move(made).value();
}

ClassTable ClassesWith(std::initializer_list<const ClassDef*> replacements) {
  ClassTable table = BindingClasses();
  // The class id is the table index, so two blocks for the same class leave the later one in
  // place.
  for (const ClassDef* def : replacements) table[static_cast<size_t>(def->id)] = def;
  return table;
}

zrt::Extension Expose(std::vector<std::string> names) {
  std::string list;
  // Names `a` and `b` give the list `a, b`, used both as the import list and as the object
  // literal's shorthand properties.
  for (const auto& n : names) list += (list.empty() ? "" : ", ") + n;
  std::string source = "import { " + list + " } from \"ext:core/ops\";\n" +
                       "Object.assign(globalThis, { " + list + " });\n";
  zrt::Extension ext;
  ext.name = "kestrine_test";
  ext.entry_point = "ext:kestrine_test/expose.js";
  ext.modules.push_back({ext.entry_point, zrt::testing::Intern(std::move(source))});
  return ext;
}

std::string Eval(zrt::Runtime& runtime, std::string_view source) {
  return zrt::testing::Eval(runtime, source);
}

std::string EvalAndSettle(zrt::Runtime& runtime, std::string_view source) {
  // The result is taken before anything settles, so a script that needs a promise's outcome must
  // store it and read it with a later Eval.
  std::string result = Eval(runtime, source);
  runtime.PerformMicrotaskCheckpoint();
  (void)runtime.RunUntilIdle();
  return result;
}

void CollectGarbage(zrt::Runtime& runtime, int rounds) {
  for (int i = 0; i < rounds; ++i) {
    // kNoHeapPointers promises that the stack holds no pointers to collected objects. A caller
    // that keeps one in a local variable across this call may find it dangling.
    runtime.isolate()->RequestGarbageCollectionForTesting(
        v8::Isolate::kFullGarbageCollection, cppgc::EmbedderStackState::kNoHeapPointers);
    zrt::RunForegroundTasks(runtime.isolate());
  }
}

}  // namespace kestrine::testing
