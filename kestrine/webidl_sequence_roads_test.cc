// Sequences have two roads: an array whose iteration nobody changed is read by index, every other
// value walks the iteration protocol. Each case here runs on both roads, in a fresh runtime each,
// and both must give the same elements, the same error and the same log of what the script saw
// (getters, iteration steps, number conversions), in the same order.
#include <gtest/gtest.h>

#include <v8-exception.h>
#include <v8-script.h>

#include <string>
#include <vector>

#include "kestrine/binding_state.h"
#include "kestrine/kestrine_test_support.h"
#include "kestrine/sequence_or_dictionary.h"
#include "kestrine/webidl_primitives.h"

namespace kestrine {
namespace {

// Handed to both converters, and used again below to build an expected message.
constexpr Prefix kPrefix = "Failed to execute 'call' on 'GPUDevice'";

// `log` collects what the script saw; `arrayIterator` is %ArrayIteratorPrototype% and `values`
// its arrays' original iterator method.
constexpr char kPrelude[] = R"js(
globalThis.log = [];
globalThis.arrayIterator = Object.getPrototypeOf([][Symbol.iterator]());
globalThis.originalNext = arrayIterator.next;
globalThis.values = Array.prototype[Symbol.iterator];
globalThis.num = (n, name) => ({ valueOf() { log.push(name); return n; } });
globalThis.getterAt = (list, index, get) =>
    Object.defineProperty(list, index, { get, configurable: true });
'ok'
)js";

// The script in `value` runs after kPrelude in the same runtime, so it can use `num`, `getterAt`,
// `log` and the saved originals. Many rows hold four numbers because each is also converted as a
// colour, which takes r, g, b and a.
struct RoadCase {
  const char* name;
  const char* value;  // a script whose completion value is converted; it may set things up first
};

// clang-format off
const RoadCase kCases[] = {
  {"plain array", "[1, 2, 3, 4]"},
  {"empty array", "[]"},
  {"number conversions run in order", "[num(1, 'a'), 2, num(3, 'c'), num(4, 'd')]"},
  {"a failing element ends it before later reads",
   "getterAt([num(NaN, 'a'), 2, 3, 4], 2, () => { log.push('get 2'); return 3; })"},
  {"a hole", "[1, , 3, 4]"},
  {"a hole read through Array.prototype",
   "getterAt(Array.prototype, 1, function () { log.push('proto 1 ' + this.length); return 9; });"
   "[1, , 3, 4]"},
  {"an element getter", "getterAt([1, 2, 3, 4], 1, () => { log.push('get 1'); return 7; })"},
  {"an element getter that throws",
   "getterAt([1, 2, 3, 4], 2, () => { throw new EvalError('element'); })"},
  {"an element getter that lengthens the array",
   "const a = [1, 2, 3]; getterAt(a, 1, () => { a.push(5); return 2; })"},
  {"an element getter that shortens the array",
   "const a = [1, 2, 3, 4, 5]; getterAt(a, 1, () => { a.length = 2; return 2; })"},
  {"an element getter that patches next",
   "getterAt([1, 2, 3, 4], 0, () => {"
   "  arrayIterator.next = function () { log.push('patched next'); return { done: true }; };"
   "  return 1; })"},
  {"an element getter that patches the iterator method",
   "getterAt([1, 2, 3, 4], 0, () => {"
   "  Array.prototype[Symbol.iterator] = function* () { log.push('patched method'); };"
   "  return 1; })"},
  {"a number conversion that patches next",
   "[num(1, 'a'), { valueOf() { arrayIterator.next = () => ({ done: true }); return 2; } }, 3, 4]"},
  {"Array.prototype's iterator method replaced",
   "Array.prototype[Symbol.iterator] = function* () { log.push('own gen'); yield 9; yield 8;"
   "  yield 7; yield 6; }; [1, 2, 3, 4]"},
  {"Array.prototype's iterator method behind a getter",
   "const a = [1, 2, 3, 4];"
   "Object.defineProperty(Array.prototype, Symbol.iterator, { configurable: true,"
   "  get() { log.push('get method ' + (this === a)); return values; } }); a"},
  {"the array's own iterator method",
   "const a = [1, 2, 3, 4]; a[Symbol.iterator] = function* () { log.push('own'); yield 5; }; a"},
  {"the array's own original iterator method",
   "const a = [1, 2, 3, 4]; a[Symbol.iterator] = values; a"},
  {"next replaced",
   "arrayIterator.next = function () { log.push('next'); return originalNext.call(this); };"
   "[1, 2, 3, 4]"},
  {"next behind a getter",
   "Object.defineProperty(arrayIterator, 'next', { configurable: true, get() {"
   "  log.push(this === arrayIterator ? 'next read on the prototype' : 'next read on an iterator');"
   "  return originalNext; } }); [1, 2, 3, 4]"},
  {"next deleted, found further up",
   "delete arrayIterator.next;"
   "Object.getPrototypeOf(arrayIterator).next = function () {"
   "  log.push('inherited next'); return originalNext.call(this); }; [1, 2, 3, 4]"},
  {"next deleted, a getter further up",
   "delete arrayIterator.next;"
   "Object.defineProperty(Object.getPrototypeOf(arrayIterator), 'next', { configurable: true,"
   "  get() { log.push(this === arrayIterator ? 'up, on the prototype' : 'up, on an iterator');"
   "  return originalNext; } }); [1, 2, 3, 4]"},
  {"next replaced by a non-function", "arrayIterator.next = 5; [1, 2, 3, 4]"},
  {"next giving a non-object", "arrayIterator.next = () => 1; [1, 2, 3, 4]"},
  {"next reading done and value through getters",
   "arrayIterator.next = function () { const step = originalNext.call(this); return {"
   "  get done() { log.push('done'); return step.done; },"
   "  get value() { log.push('value'); return step.value; } }; }; [1, 2, 3, 4]"},
  {"Array.prototype.values replaced, the iterator method kept",
   "Array.prototype.values = function* () { log.push('values'); }; [1, 2, 3, 4]"},
  {"an array with other properties",
   "Object.assign([1, 2, 3, 4], { next: 5, length2: 6, extra: 'x' })"},
  {"an array subclass", "class List extends Array {} List.from([1, 2, 3, 4])"},
  {"an array with a null prototype", "Object.setPrototypeOf([1, 2, 3, 4], null)"},
  {"an array whose prototype only has the iterator method",
   "Object.setPrototypeOf([1, , 3, 4], { [Symbol.iterator]: values, 1: 2 })"},
  {"a proxy of an array",
   "new Proxy([1, 2, 3, 4], { get(target, key, receiver) {"
   "  log.push('get ' + String(key)); return Reflect.get(target, key, receiver); } })"},
  {"a typed array", "new Float64Array([1, 2, 3, 4])"},
  {"a typed array whose iteration was replaced",
   "const typed = Object.getPrototypeOf(Uint8Array.prototype);"
   "const saved = typed[Symbol.iterator];"
   "typed[Symbol.iterator] = function () { log.push('typed'); return saved.call(this); };"
   "new Uint8Array([1, 2, 3, 4])"},
  {"a string", "'1234'"},
  {"a string object", "new String('1234')"},
  {"a set", "new Set([1, 2, 3, 4])"},
  {"a generator", "(function* () { log.push('start'); yield 1; yield 2; yield 3; yield 4; })()"},
  {"arguments", "(function () { return arguments; })(1, 2, 3, 4)"},
  {"not iterable", "({ 0: 1, length: 1 })"},
  {"a number", "4"},
  {"null", "null"},
};
// clang-format on

enum class Road { kIndex, kProtocol };
// kSequence converts to a list of doubles. kColor goes through ConvertGPUColor, whose result also
// tells whether the value was taken as a sequence or as a dictionary.
enum class Target { kSequence, kColor };

// The text is the exception's string conversion, such as "threw EvalError: element". That
// conversion can itself fail, which leaves a null pointer, and "?" stands in for it.
std::string Describe(zrt::Runtime& runtime, const v8::TryCatch& caught) {
  v8::String::Utf8Value text(runtime.isolate(), caught.Exception());
  return std::string("threw ") + (*text != nullptr ? *text : "?");
}

// The outcome of converting the case's value on one road, with the log.
std::string Outcome(const RoadCase& c, Road road, Target target) {
  // Cases patch Array.prototype and the array iterators' prototype, so a runtime used twice would
  // carry one road's patches and log entries into the other.
  std::unique_ptr<zrt::Runtime> runtime = testing::MakeRuntime();
  if (testing::Eval(*runtime, kPrelude) != "ok") return "prelude failed";
  // Must be open before the handles below are made; ConvScope::For needs a handle scope too.
  zrt::Runtime::Scope scope(*runtime);
  v8::Isolate* isolate = runtime->isolate();
  v8::Local<v8::Context> context = runtime->context();
  // Declared ahead of both the case's script and the conversion, because an exception that ends a
  // conversion is read back from here and not from the returned error.
  v8::TryCatch caught(isolate);
  v8::Local<v8::Value> value;
  // A row that does not compile aborts at ToLocalChecked; one that throws while running is
  // reported as text.
  if (!v8::Script::Compile(context, v8::String::NewFromUtf8(isolate, c.value).ToLocalChecked())
           .ToLocalChecked()
           ->Run(context)
           .ToLocal(&value)) {
    return "case failed: " + Describe(*runtime, caught);
  }
  // Built after the case's script has made its patches. The saved iteration functions were taken
  // before any script ran, so the patches show up as differences from them.
  ConvScope conv = ConvScope::For(*runtime);
  // With no saved iteration to compare against, IterateWithMethod cannot take its index loop.
  // Nothing else differs between the roads.
  if (road == Road::kProtocol) conv.arrays = nullptr;

  std::string shown;
  ConversionErrorPtr error;
  if (target == Target::kSequence) {
    // ConvertDouble refuses NaN, which lets a row such as num(NaN, 'a') fail at a chosen element.
    auto converted = ConvertSequence<double, &ConvertDouble>(conv, value, kPrefix,
                                                             ArgumentContext(0));
    if (converted.ok()) {
      // std::to_string prints six decimals and a space follows each number, so [1, 2] becomes
      // "1.000000 2.000000 ". With the separator added below, two spaces stand before the bar.
      for (double element : converted.value()) shown += std::to_string(element) + " ";
    } else {
      error = converted.take_error();
    }
  } else {
    auto converted = ConvertGPUColor(conv, value, kPrefix, ArgumentContext(0));
    if (converted.ok()) {
      const GPUColor& color = converted.value();
      // The form is part of the text so that the roads must also agree on which side of the union
      // was chosen, even where the four numbers are equal.
      shown = (color.form == UnionForm::kSequence ? "seq " : "dict ") + std::to_string(color.r) +
              " " + std::to_string(color.g) + " " + std::to_string(color.b) + " " +
              std::to_string(color.a);
    } else {
      error = converted.take_error();
    }
  }
  if (error) {
    // An error of kind kException stands for the script's own exception, so its text comes from
    // `caught`; other kinds carry their message themselves.
    shown = error->kind == ConversionErrorKind::kException ? Describe(*runtime, caught)
                                                            : error->Message();
  }
  // Has to come after Describe, which reads the exception this clears, and before the next script
  // runs.
  caught.Reset();
  v8::Local<v8::Value> log;
  // The log is read once the conversion is over, so it holds everything the script saw. join reads
  // by index and length, so a patched iterator method does not disturb it.
  if (!v8::Script::Compile(context, v8::String::NewFromUtf8Literal(isolate, "log.join(', ')"))
           .ToLocalChecked()
           ->Run(context)
           .ToLocal(&log)) {
    return shown + " | log unreadable";
  }
  return shown + " | " + *v8::String::Utf8Value(isolate, log);
}

// This compares the roads only with each other; the last test states some outcomes outright.
TEST(SequenceRoadsTest, BothRoadsGiveTheSameElementsErrorsAndObservableOrder) {
  // A case that patches `next` from element 0's getter shows what must agree. The index road
  // compares `next` once before its loop, and the protocol road also reads it once before its
  // first step. Neither sees the patch during the walk, so both give four elements and log no
  // 'patched next'.
  for (const RoadCase& c : kCases) {
    for (Target target : {Target::kSequence, Target::kColor}) {
      const std::string by_index = Outcome(c, Road::kIndex, target);
      const std::string by_protocol = Outcome(c, Road::kProtocol, target);
      // EXPECT keeps the loop going, and the streamed name and target identify the pair that
      // differs.
      EXPECT_EQ(by_index, by_protocol)
          << c.name << (target == Target::kSequence ? " (sequence)" : " (colour)");
    }
  }
}

// The index road is the one taken for a plain array, and only then.
TEST(SequenceRoadsTest, OnlyArraysWithTheirOwnIterationAreReadByIndex) {
  struct Expected {
    const char* value;
    // How far the thread's count must rise during one conversion: 1 for the index loop, 0 for the
    // protocol.
    uint64_t walks;
  };
  // A subclass instance is still an array that inherits the original method, so it counts. An own
  // `next` on the array changes nothing, because the protocol reads `next` from the iterator and
  // not from the array. A proxy is not an array to the engine's IsArray test, even with an array
  // as its target.
  const Expected kExpected[] = {
      {"[1, 2, 3, 4]", 1},
      {"class List extends Array {} List.from([1, 2, 3, 4])", 1},
      {"Object.assign([1, 2, 3, 4], { next: 5 })", 1},
      {"arrayIterator.next = function () { return originalNext.call(this); }; [1, 2, 3, 4]", 0},
      {"const a = [1, 2, 3, 4]; a[Symbol.iterator] = function* () { yield 1; }; a", 0},
      {"new Float64Array([1, 2, 3, 4])", 0},
      {"new Proxy([1, 2, 3, 4], {})", 0},
  };
  for (const Expected& e : kExpected) {
    // The count belongs to the thread and keeps growing across conversions, so only the difference
    // around this one call means anything.
    const uint64_t before = ThreadArrayIndexWalks();
    const RoadCase c{"", e.value};
    // The outcome text is dropped here; the call is made for its effect on the count.
    Outcome(c, Road::kIndex, Target::kSequence);
    EXPECT_EQ(ThreadArrayIndexWalks() - before, e.walks) << e.value;
  }
}

// A few outcomes stated outright, so that both roads cannot agree on something wrong.
TEST(SequenceRoadsTest, OutcomesOfTheIndexRoad) {
  const auto outcome = [](const char* value) {
    return Outcome(RoadCase{"", value}, Road::kIndex, Target::kSequence);
  };
  // The plain 2 logs nothing, so the log reads a, c, d. Each element is converted before the next
  // one is read.
  EXPECT_EQ(outcome("[num(1, 'a'), 2, num(3, 'c'), num(4, 'd')]"),
            "1.000000 2.000000 3.000000 4.000000  | a, c, d");
  // Element 0 converts to NaN and ends the walk, so the getter at index 2 is never reached and the
  // log holds only a.
  EXPECT_EQ(outcome("getterAt([num(NaN, 'a'), 2, 3, 4], 2, () => { log.push('get 2'); })"),
            std::string(kPrefix) + ": Argument 0, index 0 is not a finite number | a");
  // The hole at index 1 falls through to the getter on Array.prototype, which supplies the 9. An
  // index read must follow the prototype chain to give this.
  EXPECT_EQ(outcome("getterAt(Array.prototype, 1, function () { log.push('proto 1'); return 9; });"
                    "[1, , 3]"),
            "1.000000 9.000000 3.000000  | proto 1");
  // `next` is now an accessor, so even with the shortcut available the conversion falls back to
  // the protocol, which reads it once, with the iterator as receiver. Had the check fetched the
  // property from the prototype to compare it, the log would also hold 'prototype'.
  EXPECT_EQ(outcome("Object.defineProperty(arrayIterator, 'next', { configurable: true, get() {"
                    "  log.push(this === arrayIterator ? 'prototype' : 'iterator');"
                    "  return originalNext; } }); [1]"),
            "1.000000  | iterator");
}

}  // namespace
}  // namespace kestrine
