// Ops with a fast entry: V8 calls it from optimised code, and it must agree with the slow
// entry on every input.
#include <gtest/gtest.h>

#include <v8-primitive.h>
#include <v8-typed-array.h>

#include <cstring>

#include "runtime/op.h"
#include "runtime/runtime.h"
#include "runtime/test_support.h"

namespace zrt {
namespace {

using testing::Eval;

// Lives in the runtime's state store, so ops and tests see the same counters. DivideFast leaves
// `fast` alone when it falls back, while CheckedFast counts a failing call in both `fast` and
// `fast_failures`.
struct CallCounts {
  int fast = 0;
  int slow = 0;
  int fast_failures = 0;  // fast calls that failed through FastCall::Throw
  int fallbacks = 0;      // fast calls handed to the slow entry
};

// add(a, b) -> a + b with 32-bit wrap-around; both arguments converted like ToInt32.
int32_t Add(int32_t a, int32_t b) {
  // The sum is formed unsigned because signed overflow is undefined in C++. For example,
  // 0x7fffffff + 1 wraps to -2147483648, which is what script's `(a + b) | 0` gives.
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
// Registered under both op_add and op_add_slow, so `slow` sums the calls made through either name.
void AddSlow(OpCall& call) {
  call.state<CallCounts>().slow++;
  int32_t a = 0, b = 0;
  // Converting an object can run script and throw. The Maybe is then empty, and returning at once
  // leaves that exception pending for the caller.
  if (!call[0]->Int32Value(call.context()).To(&a)) return;
  if (!call[1]->Int32Value(call.context()).To(&b)) return;
  call.Return(Add(a, b));
}
// Receives integers V8 has already converted, so there is no conversion step that could fail, and
// the arithmetic is shared with AddSlow to keep the results equal.
int32_t AddFast(FastCall& call, int32_t a, int32_t b) {
  call.state<CallCounts>().fast++;
  return Add(a, b);
}

// scale(x) -> x * 1.5
void ScaleSlow(OpCall& call) {
  call.state<CallCounts>().slow++;
  double x = 0;
  if (!call[0]->NumberValue(call.context()).To(&x)) return;
  call.Return(x * 1.5);
}
// Must use the same expression as ScaleSlow, because the test compares results with Object.is,
// which tells -0 from 0.
double ScaleFast(FastCall& call, double x) {
  call.state<CallCounts>().fast++;
  return x * 1.5;
}

// divide(a, b) -> a / b truncated; RangeError for b == 0, which the fast entry leaves to the
// slow one.
void DivideSlow(OpCall& call) {
  call.state<CallCounts>().slow++;
  int32_t a = call[0]->Int32Value(call.context()).FromMaybe(0);
  int32_t b = call[1]->Int32Value(call.context()).FromMaybe(0);
  if (b == 0) {
    call.Throw(OpError::Range("division by zero"));
    return;
  }
  // Dividing -2147483648 by -1 overflows, so -1 is handled as a two's-complement negation: ~a is
  // 2147483647, and adding 1 wraps back to -2147483648. Other divisors truncate towards zero, as
  // C++ division does.
  call.Return(b == -1 ? Add(~a, 1) : a / b);
}
// Tests for zero before dividing. The 0 returned after Fallback is a placeholder: DivideSlow runs
// with the same arguments and raises the RangeError.
int32_t DivideFast(FastCall& call, int32_t a, int32_t b) {
  if (b == 0) {
    call.state<CallCounts>().fallbacks++;
    call.Fallback();
    return 0;
  }
  call.state<CallCounts>().fast++;
  return b == -1 ? Add(~a, 1) : a / b;
}

// checked(x) -> x, or RangeError for a negative x, raised by the fast entry itself.
void CheckedSlow(OpCall& call) {
  call.state<CallCounts>().slow++;
  int32_t x = call[0]->Int32Value(call.context()).FromMaybe(0);
  if (x < 0) {
    call.Throw(OpError::Range("negative: " + std::to_string(x)));
    return;
  }
  call.Return(x);
}
int32_t CheckedFast(FastCall& call, int32_t x) {
  call.state<CallCounts>().fast++;
  // Throw records the error and comes back normally, so control still reaches the return below;
  // that value does not matter for a failed call. The message has to match CheckedSlow's, since
  // the script compares the full text whichever entry ran.
  if (x < 0) {
    call.state<CallCounts>().fast_failures++;
    call.Throw(OpError::Range("negative: " + std::to_string(x)));
  }
  return x;
}

// fill(out: Uint32Array) writes [7, 9] into `out` when it has room for two elements.
void FillSlow(OpCall& call) {
  call.state<CallCounts>().slow++;
  if (!call[0]->IsUint32Array()) {
    call.Throw(OpError::Type("expected Uint32Array"));
    return;
  }
  auto out = call[0].As<v8::Uint32Array>();
  // Length counts elements, not bytes. A shorter array is left untouched and is not an error.
  if (out->Length() < 2) return;
  uint32_t values[2] = {7, 9};
  // A view may start part-way into its buffer, so its byte offset is added to the buffer's base
  // before copying.
  auto* data = static_cast<uint8_t*>(out->Buffer()->Data()) + out->ByteOffset();
  std::memcpy(data, values, sizeof values);
}
// V8 hands a fast entry a typed array as a view of its storage, not as a script object, so the
// elements are written directly. The length test mirrors FillSlow's.
void FillFast(FastCall& call, const v8::FastApiTypedArray<uint32_t>& out) {
  call.state<CallCounts>().fast++;
  uint32_t* data = nullptr;
  if (out.length() < 2 || !out.getStorageIfAligned(&data)) return;
  data[0] = 7;
  data[1] = 9;
}

// The hot loops live in a built-in module, as a binding's would, and import the ops directly.
constexpr char kHotModule[] = R"js(
import { op_add, op_add_slow, op_scale, op_scale_slow, op_divide, op_checked, op_fill }
  from "ext:core/ops";
const add = (a, b) => op_add(a, b);
const addSlow = (a, b) => op_add_slow(a, b);
const scale = (x) => op_scale(x);
const divide = (a, b) => op_divide(a, b);
const checked = (x) => op_checked(x);
function optimise(fn, ...args) {
  %PrepareFunctionForOptimization(fn);
  fn(...args);
  fn(...args);
  %OptimizeFunctionOnNextCall(fn);
  fn(...args);
}
globalThis.hot = {
  ints() {
    optimise(add, 1, 2);
    const got = [], want = [];
    for (let i = 0; i < 20000; i++) {
      const a = (i * 7919) | 0, b = 0x7fffffff - i;
      got.push(add(a, b));
      want.push(addSlow(a, b));
    }
    return got.every((v, i) => v === want[i]);
  },
  mixed() {
    const inputs = [0, -1, 3.7, -1.5, 2 ** 31, 2 ** 32 + 5, -(2 ** 31) - 1, NaN, Infinity,
                    "12", true, null, undefined, {}, 1e300];
    for (let round = 0; round < 2000; round++) {
      for (const a of inputs) {
        for (const b of [0, 1, -7]) {
          if (add(a, b) !== addSlow(a, b)) return `add(${String(a)}, ${b})`;
        }
      }
    }
    return "same";
  },
  doubles() {
    optimise(scale, 2);
    let same = true;
    for (let i = 0; i < 20000; i++) {
      const x = i / 7 - 100;
      same &&= Object.is(scale(x), op_scale_slow(x));
    }
    same &&= Object.is(scale(-0), op_scale_slow(-0)) && Number.isNaN(scale(NaN));
    return same;
  },
  // The try/catch sits in the optimised function that makes the fast call; its catch block
  // has feedback before optimisation, so a throw does not simply deoptimise it.
  divide() {
    const guarded = (a, b) => {
      try { return divide(a, b); } catch (e) { return e.name; }
    };
    %PrepareFunctionForOptimization(guarded);
    for (const b of [3, 0, 3, 0]) guarded(10, b);
    %OptimizeFunctionOnNextCall(guarded);
    const expected = [-50, -100, "RangeError", 100, 50];
    for (let i = 0; i < 20000; i++) {
      const got = guarded(100, (i % 5) - 2);
      if (got !== expected[i % 5]) return `call ${i}: ${got}`;
    }
    return "all caught";
  },
  fill() {
    const fill = (out) => op_fill(out);
    optimise(fill, new Uint32Array(2));
    const results = [];
    for (let i = 0; i < 20000; i++) {
      const out = new Uint32Array(i % 3 + 1);
      fill(out);
      if (i < 3) results.push(out.join("/"));
    }
    return results.join();
  },
  checked() {
    const guarded = (x) => {
      try { return checked(x); } catch (e) { return `${e.constructor.name}(${e.message})`; }
    };
    %PrepareFunctionForOptimization(guarded);
    for (const x of [1, -1, 1, -1]) guarded(x);
    %OptimizeFunctionOnNextCall(guarded);
    const expected = ["RangeError(negative: -1)", 0, 1];
    for (let i = 0; i < 20000; i++) {
      const got = guarded(i % 3 - 1);
      if (got !== expected[i % 3]) return `call ${i}: ${got}`;
    }
    return "all caught";
  },
};
)js";

// Each test gets its own fixture object and therefore its own runtime, with counters starting at
// zero.
class OpFastTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Has to come first: Runtime::Create evaluates the hot module, whose % calls parse only if V8
    // has natives syntax turned on.
    testing::StartTestV8();
    Extension ext;
    ext.name = "fast_test";
    ext.entry_point = "ext:fast_test/hot.js";
    ext.modules = {{ext.entry_point, kHotModule}};
    // The _slow names carry no fast entry, so calls through them give the reference results even
    // from optimised code.
    ext.ops = {
        {"op_add", &AddSlow, MakeFastEntry<&AddFast>()},
        {"op_add_slow", &AddSlow},
        {"op_scale", &ScaleSlow, MakeFastEntry<&ScaleFast>()},
        {"op_scale_slow", &ScaleSlow},
        {"op_divide", &DivideSlow, MakeFastEntry<&DivideFast>()},
        {"op_checked", &CheckedSlow, MakeFastEntry<&CheckedFast>()},
        {"op_fill", &FillSlow, MakeFastEntry<&FillFast>()},
    };
    // Runs during Runtime::Create before the entry points are evaluated, so the counters exist
    // before script can call an op.
    ext.init_state = [](StateStore& state) { state.Put(CallCounts{}); };
    std::vector<Extension> extensions;
    extensions.push_back(std::move(ext));
    auto made = Runtime::Create({.extensions = std::move(extensions)});
    // A fatal failure in SetUp makes gtest skip the test body, so the tests can use `runtime_`
    // without checking it.
    ASSERT_TRUE(made.ok()) << made.error().message;
    runtime_ = std::move(made).value();
  }

  CallCounts& counts() { return runtime_->state().Get<CallCounts>(); }

  std::unique_ptr<Runtime> runtime_;
};

TEST_F(OpFastTest, FastEntryRunsAndAgreesWithTheSlowEntry) {
  EXPECT_EQ(Eval(*runtime_, "hot.ints()"), "true");
  // Optimised code reached the fast entry, and it found the runtime's state by itself.
  EXPECT_GT(counts().fast, 0);
  // The comparison loop alone makes 20000 slow calls through op_add_slow. The excess comes from
  // op_add's warm-up calls, which run before the function is optimised.
  EXPECT_GT(counts().slow, 20000);
}

TEST_F(OpFastTest, AllInputKindsGiveTheSameResults) {
  // Covers inputs that need conversion, such as 2 ** 32 + 5, which becomes 5, and NaN, which
  // becomes 0. The fast count is not checked, because mixed() does not force optimisation.
  EXPECT_EQ(Eval(*runtime_, "hot.mixed()"), "same");
}

TEST_F(OpFastTest, DoubleResultsMatchBitForBit) {
  EXPECT_EQ(Eval(*runtime_, "hot.doubles()"), "true");
  EXPECT_GT(counts().fast, 0);
}

TEST_F(OpFastTest, TypedArrayArgumentsReachTheFastEntry) {
  // The first three arrays have lengths 1, 2 and 3: one too short to be written, one filled
  // exactly, and one whose third element stays 0.
  EXPECT_EQ(Eval(*runtime_, "hot.fill()"), "0,7/9,7/9/0");
  EXPECT_GT(counts().fast, 0);
}

// V8 10.2 alone would let these throws skip the catch around the optimised call.
TEST_F(OpFastTest, FallbackThrowIsCaughtInTheOptimisedCaller) {
  // Divisors cycle through -2 to 2, so every fifth call divides by zero and must arrive at the
  // catch block as a RangeError.
  EXPECT_EQ(Eval(*runtime_, "hot.divide()"), "all caught");
  // Without this check the test could pass with the slow entry alone doing the throwing.
  EXPECT_GT(counts().fallbacks, 0);
}

TEST_F(OpFastTest, FastEntryThrowIsCaughtInTheOptimisedCaller) {
  EXPECT_EQ(Eval(*runtime_, "hot.checked()"), "all caught");
  // Shows that some negative inputs failed inside the fast entry itself, not through CheckedSlow.
  EXPECT_GT(counts().fast_failures, 0);
}

}  // namespace
}  // namespace zrt
