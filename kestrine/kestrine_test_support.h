// Helpers of the binding's tests: a runtime with the binding over a class table of the test's
// choosing, script evaluation, and forced garbage collection.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kestrine/class_table.h"
#include "runtime/runtime.h"

namespace kestrine::testing {

// A runtime with the runtime's WebIDL, console, URL and web extensions, the binding over
// `classes`, and
// `extra` after it. V8 runs with --expose-gc and --allow-natives-syntax.
std::unique_ptr<zrt::Runtime> MakeRuntime(const ClassTable& classes = BindingClasses(),
                                          std::vector<zrt::Extension> extra = {});

// `BindingClasses()` with some blocks replaced by the test's own (indexed by their class).
ClassTable ClassesWith(std::initializer_list<const ClassDef*> replacements);

// An extension whose entry module puts the named exports of "ext:core/ops" on `globalThis`.
zrt::Extension Expose(std::vector<std::string> names);

// Runs `source` as a classic script; the result as a string, or "threw: " and what it threw.
std::string Eval(zrt::Runtime& runtime, std::string_view source);
// The same, then a microtask checkpoint and loop turns until the loop is idle.
std::string EvalAndSettle(zrt::Runtime& runtime, std::string_view source);

// Full collections with no handles on the stack, pumping V8's tasks between them. Microtasks do
// not run, so the release queue is not drained by this.
void CollectGarbage(zrt::Runtime& runtime, int rounds = 4);

}  // namespace kestrine::testing
