// The method glue through V8, on stand-in records: argument count before receiver, receiver
// checks, conversion order and numbering, body errors, results, asynchronous and fast entries.
#include "kestrine/glue.h"

#include <gtest/gtest.h>
#include <v8-context.h>
#include <v8-exception.h>
#include <v8-script.h>

#include <string>

#include "kestrine/kestrine_test_support.h"
#include "kestrine/test_classes.h"
#include "runtime/runtime.h"

namespace kestrine {
namespace {

using testing::counters;

// `show(f)`: what f returns, or the class and message of what it throws.
constexpr char kPrelude[] = R"js(
globalThis.show = (f) => {
  try { return String(f()); } catch (e) { return `${e.constructor.name}: ${e.message}`; }
};
globalThis.settled = {};
globalThis.track = (name, promise) => {
  promise.then((v) => { settled[name] = `resolved ${v}`; },
               (e) => { settled[name] = `rejected ${e.constructor.name}: ${e.message}`; });
  return promise instanceof Promise;
};
'ok'
)js";

// Each test runs against its own runtime, in which `b` is a buffer made with label 'x' and value 5
// and `dev` is a device. Scripts go through Run, whose string result is compared, or through
// Settle when promises must settle before the results are read.
class GlueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The counters outlive a single test, so they are cleared here; otherwise the exact counts of
    // bodies run would include the calls of earlier tests.
    counters() = {};
    std::vector<zrt::Extension> extra;
    extra.push_back(testing::TestObjectsExtension());
    runtime_ = testing::MakeRuntime(testing::TestClasses(), std::move(extra));
    // Each set-up script ends in 'ok', so a script that fails yields another string, and the fatal
    // assertion keeps the test body from running on missing globals.
    ASSERT_EQ(Run(kPrelude), "ok");
    ASSERT_EQ(Run("globalThis.b = newBuffer('x', 5); globalThis.dev = newDevice(); 'ok'"), "ok");
  }
  std::string Run(std::string_view source) { return testing::Eval(*runtime_, source); }
  std::string Settle(std::string_view source) {
    return testing::EvalAndSettle(*runtime_, source);
  }

  std::unique_ptr<zrt::Runtime> runtime_;
};

// The receiver `{}` is wrong in the first three cases. With 0 or 1 arguments the count message
// wins, and only with both arguments present does the receiver message appear, which fixes the
// order of the two checks.
TEST_F(GlueTest, ArgumentCountIsCheckedBeforeTheReceiver) {
  struct Case {
    const char* call;
    const char* shown;
  } cases[] = {
      {"GPUBuffer.prototype.take.call({})",
       "TypeError: Failed to execute 'call' on 'GPUBuffer': 2 arguments required, but only 0 "
       "present"},
      {"GPUBuffer.prototype.take.call({}, 1)",
       "TypeError: Failed to execute 'call' on 'GPUBuffer': 2 arguments required, but only 1 "
       "present"},
      {"GPUBuffer.prototype.take.call({}, 1, 'a')", "TypeError: expected GPUBuffer"},
      {"b.take(7, 'a')", "x:7:a"},
      // Undefined counts as passed.
      {"b.take(7, undefined)", "x:7:undefined"},
  };
  for (const Case& c : cases) {
    // `show` turns a returned value and a thrown error alike into text, so one table can hold both
    // passing and failing calls.
    EXPECT_EQ(Run(std::string("show(() => ") + c.call + ")"), c.shown) << c.call;
  }
}

// Ten receivers go through a getter, a method and a setter, and the thirty outcomes land in a Set.
// Equal messages collapse into one entry, so a single differing outcome would add a second text
// after a '|' and fail the comparison.
TEST_F(GlueTest, ReceiverMustWrapARecordOfTheClass) {
  // Getters, methods and setters of the buffer stand-in, each with receivers that are not
  // buffers: objects of other classes, script objects (one with the class's prototype), and
  // primitives.
  EXPECT_EQ(Run(R"js(
    const getter = Object.getOwnPropertyDescriptor(GPUBuffer.prototype, 'value').get;
    const setter = Object.getOwnPropertyDescriptor(GPUBuffer.prototype, 'label').set;
    const receivers = [{}, Object.create(GPUBuffer.prototype), dev, newPipelineLayout(),
                       createGpu(), 3, 'text', null, undefined, Symbol()];
    const shown = new Set();
    for (const r of receivers) {
      shown.add(show(() => getter.call(r)));
      shown.add(show(() => GPUBuffer.prototype.twin.call(r)));
      shown.add(show(() => setter.call(r, 'y')));
    }
    [...shown].join('|')
  )js"),
            "TypeError: expected GPUBuffer");
  // The same receiver passes the other class's check.
  EXPECT_EQ(Run("show(() => GPUDevice.prototype.enforcedU32.call(dev, 3))"), "3");
  // `b` does wrap a record, only of another class, so this refusal shows that the check looks at
  // the class and not just at whether a record is present.
  EXPECT_EQ(Run("show(() => GPUDevice.prototype.enforcedU32.call(b, 3))"),
            "TypeError: expected GPUDevice");
}

// Both arguments of the first call are observable: -1 fails the range check and the object logs
// when it is turned into a string. The trailing 0 is the log's length, so the second conversion
// never began.
TEST_F(GlueTest, ArgumentsConvertInOrderAndTheFirstFailureStopsTheCall) {
  EXPECT_EQ(Run(R"js(
    const log = [];
    const text = { toString() { log.push('second converted'); return 's'; } };
    [show(() => b.take(-1, text)), log.length].join(' / ')
  )js"),
            "TypeError: Failed to execute 'call' on 'GPUBuffer': Argument 0 is outside the "
            "accepted range of $0 to $4294967295, inclusive / 0");
  // Conversion finishes before the body starts, so a failed argument leaves the count of bodies at
  // zero.
  EXPECT_EQ(counters().bodies_run, 0);
  // A script exception raised while converting reaches the caller unchanged.
  EXPECT_EQ(Run("show(() => b.take(1, { toString() { throw new SyntaxError('mine'); } }))"),
            "SyntaxError: mine");
  // Here the exception comes from a getter read while a dictionary is converted, one level deeper
  // than an argument's own toString, and it too arrives with its class and message intact.
  EXPECT_EQ(Run("show(() => dev.extentDict({ get width() { throw new RangeError('boom'); } }))"),
            "RangeError: boom");
  EXPECT_EQ(counters().bodies_run, 0);
  EXPECT_EQ(Run("b.take(1, 'ok')"), "x:1:ok");
  // The valid call moves the counter to exactly 1, which shows that the zeros above are not those
  // of a counter that never moves.
  EXPECT_EQ(counters().bodies_run, 1);
}

// The number in the message is not always the script's position. The first script argument is
// reported as 0 by `enforcedU32`, as 1 by `afterLeading` and as 2 by `fixedNumbers`, whose second
// argument is reported as 4.
TEST_F(GlueTest, ArgumentNumbersFollowTheNativeParameters) {
  struct Case {
    const char* call;
    const char* context;
  } cases[] = {
      {"dev.enforcedU32(-1)", "Argument 0"},
      {"dev.afterLeading(-1, 1)", "Argument 1"},
      {"dev.afterLeading(1, -1)", "Argument 2"},
      {"dev.fixedNumbers(-1, 1)", "Argument 2"},
      {"dev.fixedNumbers(1, -1)", "Argument 4"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Run(std::string("show(() => ") + c.call + ")"),
              std::string("TypeError: Failed to execute 'call' on 'GPUDevice': ") + c.context +
                  " is outside the accepted range of $0 to $4294967295, inclusive")
        << c.call;
  }
  // The shift concerns the numbering only: the two script values still arrive in their own order.
  EXPECT_EQ(Run("dev.afterLeading(3, 4)"), "3,4");
}

TEST_F(GlueTest, BodyErrorsAreThrownAsTheirClass) {
  EXPECT_EQ(Run("show(() => b.fail('range'))"), "RangeError: out of range");
  // `show` prints the constructor's name, whereas this error is identified by its `name` property,
  // so the script catches it and reads that property itself.
  EXPECT_EQ(Run("(() => { try { b.fail('operation'); } catch (e) { return e.name + ': ' + "
                "e.message; } })()"),
            "OperationError: operation failed");
  EXPECT_EQ(Run("b.fail('none')"), "7");
}

// The twin differs from its source in the label, which gains a quote mark, and keeps the value 5.
// Comparing it with the result of a second call shows that two calls do not share a wrapper.
TEST_F(GlueTest, ResultsAreConvertedAndNewRecordsGetNewWrappers) {
  EXPECT_EQ(Run("const t = b.twin(); [t instanceof GPUBuffer, t !== b.twin(), t.label, t.value,"
                " Object.getPrototypeOf(t) === GPUBuffer.prototype].join()"),
            "true,true,x',5,true");
  // A body without a result returns null from its ordinary entry.
  EXPECT_EQ(Run("String(b.keep())"), "null");
}

TEST_F(GlueTest, LabelIsFixedAtCreationAndItsSetterStillConverts) {
  // The assignment is accepted without an error, yet reading the label back gives the one set at
  // creation.
  EXPECT_EQ(Run("b.label = 'changed'; b.label"), "x");
  // Only the first ten characters, exactly "TypeError:", are compared, so the test does not depend
  // on the engine's wording for symbols.
  EXPECT_EQ(Run("show(() => { b.label = Symbol('s'); })").substr(0, 10), "TypeError:");
  // The new label is discarded, but the value is still converted to a string, so an exception from
  // its toString must reach the script.
  EXPECT_EQ(Run("show(() => { b.label = { toString() { throw new EvalError('no'); } }; })"),
            "EvalError: no");
  EXPECT_EQ(Run("newBuffer('', 1).label"), "");
}

TEST_F(GlueTest, AsynchronousEntriesRejectInsteadOfThrowing) {
  // `track` returns whether it was given a promise. A synchronous throw would end the script
  // before the join, so four times true means that the three bad calls also returned promises. The
  // receiver case passes an argument so that the count check cannot hide the receiver check.
  EXPECT_EQ(Settle(R"js(
    [track('receiver', GPUBuffer.prototype.later.call({}, 1)),
     track('count', b.later()),
     track('conversion', b.later(-1)),
     track('ok', b.later(21))].join()
  )js"),
            "true,true,true,true");
  EXPECT_EQ(Run("settled.receiver"), "rejected TypeError: expected GPUBuffer");
  EXPECT_EQ(Run("settled.count"),
            "rejected TypeError: Failed to execute 'call' on 'GPUBuffer': 1 argument required, "
            "but only 0 present");
  EXPECT_EQ(Run("settled.conversion"),
            "rejected TypeError: Failed to execute 'call' on 'GPUBuffer': Argument 0 is outside "
            "the accepted range of $0 to $4294967295, inclusive");
  EXPECT_EQ(Run("settled.ok"), "resolved 42");
  // Of the four calls only the valid one reaches its body; the other three are rejected before it.
  EXPECT_EQ(counters().bodies_run, 1);
}

// Warm-up calls cover success, a wrong receiver and a body error before `f` is optimised. The loop
// then cycles through four receivers, counts each undefined result as a fast call and rewrites it
// to 'ok', so both entries are held to the same expected list. The first mismatch is kept with its
// iteration.
TEST_F(GlueTest, FastFormChecksTheReceiverAndItsErrorsAreCatchableInOptimisedCode) {
  // The ordinary entry returns null, the fast one undefined; both must check the receiver and
  // report the body's error, and the error must reach the optimised caller's handler.
  EXPECT_EQ(Run(R"js(
    const destroy = GPUBuffer.prototype.destroy;
    const negative = newBuffer('n', -1);
    const receivers = [b, {}, negative, 3];
    const expected = ['ok', 'TypeError: expected GPUBuffer', 'RangeError: negative buffer',
                      'TypeError: expected GPUBuffer'];
    function f(x) {
      try {
        const result = destroy.call(x);
        return result === undefined ? 'fast' : result === null ? 'ok' : `odd ${result}`;
      } catch (e) {
        return `${e.constructor.name}: ${e.message}`;
      }
    }
    %PrepareFunctionForOptimization(f);
    f(b); f({}); f(negative);
    %OptimizeFunctionOnNextCall(f);
    globalThis.fastCalls = 0;
    let wrong = '';
    for (let i = 0; i < 20000; ++i) {
      let got = f(receivers[i % 4]);
      if (got === 'fast') { ++fastCalls; got = 'ok'; }
      if (got !== expected[i % 4] && !wrong) wrong = `call ${i}: ${got}`;
    }
    wrong || 'all as expected'
  )js"),
            "all as expected");
  // One warm-up call on `b` and every fourth of the 20000 iterations succeed, which gives 1 +
  // 5000. Calls on the negative buffer or on a wrong receiver do not count, and the total is the
  // same whichever entry served a call.
  EXPECT_EQ(counters().fast_destroys, 1 + 5000);
  // How many calls take the fast entry is the engine's decision, so only a lower bound is checked.
  // Without it the test could pass on the ordinary entry alone.
  EXPECT_GT(std::stoi(Run("String(fastCalls)")), 0) << "V8 never took the fast form";
  // `destroy` is the constant declared by the previous script, since top-level declarations
  // persist between runs in one runtime.
  EXPECT_EQ(Run("[destroy.name, destroy.length, show(() => destroy.call({}))].join()"),
            "destroy,0,TypeError: expected GPUBuffer");
}

// The glue opens no handle scope of its own: what its calls make lives in the scope the engine
// opens around each native call, never in the caller's. A loop of calls of every kind of entry
// leaves the caller's scope as it found it (else it would hold several handles per call).
TEST_F(GlueTest, CallsLeaveNoHandlesInTheCallersScope) {
  v8::Isolate* isolate = runtime_->isolate();
  zrt::Runtime::Scope scope(*runtime_);
  // This is the caller's scope being measured, which is why the script is run directly here and
  // not through Run.
  v8::HandleScope handles(isolate);
  v8::Local<v8::Context> context = runtime_->context();
  v8::Context::Scope context_scope(context);
  v8::Local<v8::Script> script =
      v8::Script::Compile(
          context,
          v8::String::NewFromUtf8Literal(
              isolate,
              "for (let i = 0; i < 20000; ++i) {"
              "  b.value; b.label = 'y'; b.fail(''); b.twin(); b.take(i, 't'); b.later(1);"
              "  b.destroy(); dev.sequenceU32([1, 2]); dev.colorDict({ r: 1, g: 0, b: 0, a: 1 });"
              "  show(() => b.take()); show(() => GPUBuffer.prototype.fail.call({}));"
              "} 'ok'"))
          .ToLocalChecked();
  v8::TryCatch try_catch(isolate);
  // The count is taken after compiling, so handles made by the set-up above do not enter the
  // difference.
  const int before = v8::HandleScope::NumberOfHandles(isolate);
  v8::Local<v8::Value> result;
  ASSERT_TRUE(script->Run(context).ToLocal(&result))
      << *v8::String::Utf8Value(isolate, try_catch.Exception());
  // The script's own result accounts for the one handle allowed. A leak of a single handle per
  // iteration would already add 20000.
  EXPECT_LE(v8::HandleScope::NumberOfHandles(isolate) - before, 1);
  EXPECT_EQ(*v8::String::Utf8Value(isolate, result), std::string("ok"));
}

TEST_F(GlueTest, PrototypeCarriesTheEntriesInTableOrder) {
  // Reflect.ownKeys lists string keys in the order they were defined and symbols after them, so
  // the joined text checks the installation order and would also reveal a symbol key.
  EXPECT_EQ(Run(R"js(
    Reflect.ownKeys(GPUBuffer.prototype).filter((k) => k !== 'constructor').map((k) => {
      const d = Object.getOwnPropertyDescriptor(GPUBuffer.prototype, k);
      const what = d.get ? (d.set ? 'get/set' : 'get') : typeof d.value;
      return `${String(k)}:${what}`;
    }).join()
  )js"),
            "label:get/set,value:get,take:function,fail:function,twin:function,keep:function,"
            "later:function,destroy:function");
  // The function's length equals the number of required arguments named in the count error.
  EXPECT_EQ(Run("[GPUBuffer.prototype.take.length, GPUBuffer.prototype.take.name].join()"),
            "2,take");
}

}  // namespace
}  // namespace kestrine
