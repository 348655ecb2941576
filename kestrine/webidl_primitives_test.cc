// The WebIDL primitive, sequence, record, optional, nullable and reference conversions, read
// from script through the probe device: values and exact error texts.
#include "kestrine/webidl_primitives.h"

#include <gtest/gtest.h>

#include "kestrine/kestrine_test_support.h"
#include "kestrine/test_classes.h"

namespace kestrine {
namespace {

struct Case {
  const char* call;    // a probe method and its argument, e.g. "enforcedU32(-1)"
  const char* shown;   // what it returns, or "!" and the text after the context
};

// GoogleTest builds a new fixture for each test, so a test starts with its own runtime and nothing
// a script patches reaches the next test. Within a test the Run calls share that runtime, and with
// it whatever earlier scripts changed.
class ConversionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The counts start at zero because a test may compare them with an exact number, as the
    // sequence test does with bodies_run.
    testing::counters() = {};
    std::vector<zrt::Extension> extra;
    extra.push_back(testing::TestObjectsExtension());
    runtime_ = testing::MakeRuntime(testing::TestClasses(), std::move(extra));
    // The helpers hang on globalThis so that later Run calls find them. `show` turns a thrown
    // error into "<class>: <message>", which lets one string comparison cover values and failures
    // alike. The closing 'ok' is reached only if the statements before it ran; otherwise the fatal
    // ASSERT keeps the test body from running.
    ASSERT_EQ(Run(R"js(
      globalThis.dev = newDevice();
      globalThis.buf = newBuffer('b', 0);
      globalThis.show = (f) => {
        try { return String(f()); } catch (e) { return `${e.constructor.name}: ${e.message}`; }
      };
      'ok'
    )js"),
              "ok");
  }
  std::string Run(std::string_view source) { return testing::Eval(*runtime_, source); }

  // Checks each case; a failure shown as "!<text>" is a TypeError with the probe's prefix and
  // "Argument 0".
  void Check(std::initializer_list<Case> cases) {
    for (const Case& c : cases) {
      std::string expected = c.shown;
      // "!is not a finite number" expands to "TypeError: Failed to execute 'call' on 'GPUDevice':
      // Argument 0 is not a finite number". The expansion puts a space after "Argument 0", so an
      // element's error, which reads "Argument 0, index 1 ...", has to be written out in full in
      // its row.
      if (!expected.empty() && expected[0] == '!') {
        expected = "TypeError: Failed to execute 'call' on 'GPUDevice': Argument 0 " +
                   expected.substr(1);
      }
      // The call sits in an arrow function so that the conversion runs inside `show`'s try block.
      // EXPECT lets the remaining rows run after a mismatch, and the streamed call tells which row
      // failed.
      EXPECT_EQ(Run(std::string("show(() => dev.") + c.call + ")"), expected) << c.call;
    }
  }

  // Null until SetUp fills it. Run dereferences it, so no script can run before that.
  std::unique_ptr<zrt::Runtime> runtime_;
};

// The upper bound is 2^32 - 1. The leading '!' is Check's mark and not part of the message.
constexpr char kU32Range[] = "!is outside the accepted range of $0 to $4294967295, inclusive";

// The fraction is dropped before the range is checked, so -0.5 becomes 0 and passes while -1
// fails. undefined and 'abc' convert to NaN and so get the "not a finite number" text, not the
// range text. A BigInt, a symbol and a throwing valueOf fail in the number conversion itself, and
// the script's Error('x') is replaced by the type's own error.
TEST_F(ConversionTest, IntegersWithEnforceRange) {
  // The 64-bit upper bound is 2^53 - 1, not 2^64 - 1: above it a double no longer holds every
  // whole number, so 2^53 is already refused.
  Check({
      {"enforcedU32(0)", "0"},
      {"enforcedU32(4294967295)", "4294967295"},
      {"enforcedU32(1.9)", "1"},
      {"enforcedU32(-0.5)", "0"},
      {"enforcedU32('12')", "12"},
      {"enforcedU32(true)", "1"},
      {"enforcedU32(null)", "0"},
      {"enforcedU32(-1)", kU32Range},
      {"enforcedU32(4294967296)", kU32Range},
      {"enforcedU32(NaN)", "!is not a finite number"},
      {"enforcedU32(-Infinity)", "!is not a finite number"},
      {"enforcedU32(undefined)", "!is not a finite number"},
      {"enforcedU32('abc')", "!is not a finite number"},
      {"enforcedU32(1n)", "!can not be converted to a unsigned long"},
      {"enforcedU32(Symbol())", "!can not be converted to a unsigned long"},
      {"enforcedU32({ valueOf() { throw new Error('x'); } })",
       "!can not be converted to a unsigned long"},
      {"enforcedU16(65535)", "65535"},
      {"enforcedU16(65536)", "!is outside the accepted range of $0 to $65535, inclusive"},
      {"enforcedU64(2 ** 53 - 1)", "9007199254740991"},
      {"enforcedU64(2 ** 53)",
       "!is outside the accepted range of $0 to $9007199254740991, inclusive"},
      {"enforcedU64(1n)", "!can not be converted to a unsigned long long"},
  });
}

// Clamping moves a value to the nearest bound and rounds to the nearest whole number, with ties
// going to the even one: 2.5 gives 2 and 3.5 gives 4. NaN becomes 0 instead of failing.
TEST_F(ConversionTest, IntegersWithClampAndPlainModulo) {
  // Without options the fraction is dropped and the rest is taken modulo 2 to the type's bit
  // length: 2^32 + 5.7 becomes 4294967301, and less 4294967296 that is 5. In a signed type a
  // result in the upper half turns negative, so 2^31 gives -2147483648.
  Check({
      {"clampedU32(-5)", "0"},
      {"clampedU32(1e10)", "4294967295"},
      {"clampedU32(2.5)", "2"},
      {"clampedU32(3.5)", "4"},
      {"clampedU32(NaN)", "0"},
      {"clampedI32(3e9)", "2147483647"},
      {"clampedI32(-3e9)", "-2147483648"},
      {"plainU32(-1)", "4294967295"},
      {"plainU32(4294967296)", "0"},
      {"plainU32(2 ** 32 + 5.7)", "5"},
      {"plainU32(NaN)", "0"},
      {"plainU32(Infinity)", "0"},
      {"plainU32('0x10')", "16"},
      {"plainI32(2 ** 31)", "-2147483648"},
      {"plainI32(-1)", "-1"},
      {"plainU64(-1)", "18446744073709551615"},
      {"plainU64(2 ** 64)", "0"},
      {"plainI64(2 ** 63)", "-9223372036854775808"},
      {"plainI64(-5)", "-5"},
  });
}

// 1e40 is finite as a double but above the largest float, about 3.4e38, hence its separate range
// text. The two kinds of throwing conversion differ: a throwing valueOf is replaced by the type's
// error, while a throwing toString lets the script's own RangeError through. U+0101 is 257, just
// past the 255 a ByteString allows.
TEST_F(ConversionTest, FloatsBooleansAndStrings) {
  Check({
      {"float(1.5)", "1.5"},
      {"float('2')", "2"},
      {"float(NaN)", "!is not a finite number"},
      {"float(1e40)", "!is outside the range of a single-precision floating-point value"},
      {"float(1n)", "!can not be converted to a float"},
      {"double(1e300)", "1e+300"},
      {"double(Infinity)", "!is not a finite number"},
      {"double({ valueOf() { throw 1; } })", "!can not be converted to a float"},
      {"unrestrictedDouble(NaN)", "nan"},
      {"boolean(0)", "false"},
      {"boolean('x')", "true"},
      {"domString(12)", "12"},
      {"domString(null)", "null"},
      {"domString({ toString() { return 'made'; } })", "made"},
      {"domString({ toString() { throw new RangeError('mine'); } })", "RangeError: mine"},
      {"byteString('abc')", "abc"},
      {"byteString('\\u0101')", "!is not a valid ByteString"},
  });
  // Converting a symbol to a string throws the engine's own exception, which passes through
  // unchanged. Its wording belongs to the engine, so only the ten characters of "TypeError:" are
  // compared.
  EXPECT_EQ(Run("show(() => dev.domString(Symbol('s')))").substr(0, 10), "TypeError:");
}

// The rows fail at successive stages of the walk: null and undefined before any property read, 5
// and {} for lack of an iterator method, then a `next` that is not callable, then a step that is
// not an object. In '1a' the character 'a' converts to NaN, which gives the error at index 1.
TEST_F(ConversionTest, SequencesWalkTheIterationProtocol) {
  Check({
      {"sequenceU32([1, 2, 3])", "[1,2,3]"},
      {"sequenceU32([])", "[]"},
      {"sequenceU32(new Set([4, 5]))", "[4,5]"},
      {"sequenceU32((function* () { yield 6; yield 7; })())", "[6,7]"},
      // A string converts to an object with an iterator: walked by characters.
      {"sequenceU32('12')", "[1,2]"},
      {"sequenceU32('1a')",
       "TypeError: Failed to execute 'call' on 'GPUDevice': Argument 0, index 1 is not a finite "
       "number"},
      {"sequenceU32([1, -2])",
       "TypeError: Failed to execute 'call' on 'GPUDevice': Argument 0, index 1 is outside the "
       "accepted range of $0 to $4294967295, inclusive"},
      {"sequenceU32(5)", "!can not be converted to a sequence"},
      {"sequenceU32(null)", "!can not be converted to a sequence"},
      {"sequenceU32(undefined)", "!can not be converted to a sequence"},
      {"sequenceU32({})", "!can not be converted to a sequence"},
      {"sequenceU32({ [Symbol.iterator]: null })", "!can not be converted to a sequence"},
      {"sequenceU32({ [Symbol.iterator]() { return { next: 5 }; } })",
       "!can not be converted to a sequence"},
      {"sequenceU32({ [Symbol.iterator]() { return { next() { return 1; } }; } })",
       "!can not be converted to a sequence"},
      // A throwing step ends the conversion with its own exception.
      {"sequenceU32((function* () { yield 1; throw new EvalError('step'); })())",
       "EvalError: step"},
      {"sequenceU32({ get [Symbol.iterator]() { throw new URIError('getter'); } })",
       "URIError: getter"},
  });
  // Five rows convert successfully: the two arrays, the set, the generator and '12'. A failed
  // conversion must end the call before the method's body runs, so a new succeeding row raises
  // this number and a failing one does not.
  EXPECT_EQ(testing::counters().bodies_run, 5);
}

// Arrays whose iteration is the engine's own are walked by index; what scripts can observe must
// be what the iteration protocol gives, and any change to the iteration is honoured.
TEST_F(ConversionTest, ArraysKeepTheProtocolsObservableReads) {
  // The getter at index 1 appends 4 while the walk is under way. The 4 appears in the result
  // because the length is read again before each step; a length saved at the start would give
  // [1,7,3].
  EXPECT_EQ(Run(R"js(
    const log = [];
    const list = [1, 2, 3];
    Object.defineProperty(list, 1, { get() { log.push('read 1'); list.push(4); return 7; } });
    [dev.sequenceU32(list), log.join()].join(' / ')
  )js"),
            "[1,7,3,4] / read 1");
  // A hole is not skipped: it reads as undefined, which converts to NaN.
  EXPECT_EQ(Run("show(() => dev.sequenceU32([1, , 3]))"),
            "TypeError: Failed to execute 'call' on 'GPUDevice': Argument 0, index 1 is not a "
            "finite number");
  // The replaced method no longer equals the saved original, so the generator runs and its 9 wins
  // over the array's 1 and 2. The original is put back because the scripts below use the same
  // runtime.
  EXPECT_EQ(Run(R"js(
    const saved = Array.prototype[Symbol.iterator];
    Array.prototype[Symbol.iterator] = function* () { yield 9; };
    const replaced = dev.sequenceU32([1, 2]);
    Array.prototype[Symbol.iterator] = saved;
    replaced
  )js"),
            "[9]");
  // Three steps for two elements: the last call is the one that reports done. The final [8] is
  // converted after `next` is restored and leaves the count at 3, because `steps` was read before
  // it.
  EXPECT_EQ(Run(R"js(
    const iteratorPrototype = Object.getPrototypeOf([][Symbol.iterator]());
    const next = iteratorPrototype.next;
    let steps = 0;
    iteratorPrototype.next = function () { ++steps; return next.call(this); };
    const counted = dev.sequenceU32([5, 6]);
    iteratorPrototype.next = next;
    [counted, steps, dev.sequenceU32([8])].join(' / ')
  )js"),
            "[5,6] / 3 / [8]");
  // The iterator method is looked up on the array itself first, so an own property overrides the
  // inherited one.
  EXPECT_EQ(Run(R"js(
    const own = [1, 2];
    own[Symbol.iterator] = function* () { yield 3; };
    dev.sequenceU32(own)
  )js"),
            "[3]");
}

// The non-enumerable `hidden` is left out, and b stays ahead of a because insertion order is kept.
// A value that fails is reported against "Argument 0" without its key, since ConvertRecord hands
// the same context to the value converter.
TEST_F(ConversionTest, RecordsOptionalsNullablesAndReferences) {
  // null shows the difference between the two wrappers: the optional passes it on, giving 0 for a
  // number and an error for a buffer, while the nullable treats it as absent. An object that
  // merely inherits from GPUBuffer.prototype is refused, as the check is on the object's identity
  // and not on its prototype chain.
  Check({
      {"recordU64({ b: 2, a: 1 })", "{b:2,a:1}"},
      {"recordU64({})", "{}"},
      {"recordU64(Object.defineProperty({ a: 1 }, 'hidden', { value: 2 }))", "{a:1}"},
      {"recordU64(5)", "!can not be converted to a record"},
      {"recordU64(null)", "!can not be converted to a record"},
      {"recordU64({ a: -1 })",
       "!is outside the accepted range of $0 to $9007199254740991, inclusive"},
      {"recordU64({ get a() { throw new EvalError('value'); } })", "EvalError: value"},
      {"optionalU32(undefined)", "absent"},
      {"optionalU32()", "absent"},
      {"optionalU32(null)", "0"},
      {"optionalU32(-1)", kU32Range},
      {"nullableU32(null)", "absent"},
      {"nullableU32(undefined)", "absent"},
      {"nullableU32(3)", "3"},
      {"optionalBuffer(undefined)", "absent"},
      {"optionalBuffer(null)", "!can not be converted to a GPUBuffer"},
      {"optionalBuffer(buf)", "GPUBuffer"},
      {"buffer(buf)", "GPUBuffer"},
      {"buffer(dev)", "!can not be converted to a GPUBuffer"},
      {"buffer(Object.create(GPUBuffer.prototype))", "!can not be converted to a GPUBuffer"},
      {"buffer({})", "!can not be converted to a GPUBuffer"},
      {"buffer('buf')", "!can not be converted to a GPUBuffer"},
      {"buffer(undefined)", "!can not be converted to a GPUBuffer"},
      {"externalTexture(buf)", "!can not be converted to a GPUExternalTexture"},
  });
}

}  // namespace
}  // namespace kestrine
