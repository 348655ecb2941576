// The WebIDL module through a real isolate: conversions of every primitive type with their
// exact error texts, the converter builders, branding and the set-like and iterable mixins.
#include <gtest/gtest.h>

#include "runtime/ext/ext_test_support.h"

namespace zrt::ext {
namespace {

using testing::ExpectShows;
using testing::MakeWebRuntime;
using testing::Show;

// GoogleTest builds a new fixture for each test, so every test has its own runtime, and the
// globals that one test installs cannot reach another.
class WebIdlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    runtime_ = MakeWebRuntime();
    // A fatal failure here makes GoogleTest skip the test body, which dereferences the pointer
    // without a check of its own.
    ASSERT_NE(runtime_, nullptr);
    // `c(type, value, opts)` converts under a fixed prefix and context.
    Show(*runtime_,
         "globalThis.c = (t, v, o) => ext.webidl.converters[t](v, 'Failed to execute \\'f\\' on "
         "\\'T\\'', 'Argument 1', o)");
  }
  std::unique_ptr<Runtime> runtime_;
};

TEST_F(WebIdlTest, IntegerConversions) {
  // Repeats the fixed prefix and context that `c` passes, so a row spells out only what its
  // conversion adds. The symbol row does without it, because that error carries no prefix.
  const std::string kPrefix = "TypeError: Failed to execute 'f' on 'T': Argument 1 ";
  // The 64-bit results are doubles: -1 wraps to 2^64 - 1, which is not representable and prints as
  // 18446744073709552000. For the same reason the enforced upper limit is 2^53 - 1 and not 2^64 -
  // 1.
  ExpectShows(*runtime_, {
      // Plain conversion wraps modulo 2^N.
      {"c('octet', 257)", "1"},
      {"c('octet', -1)", "255"},
      {"c('byte', 200)", "-56"},
      {"c('short', 32768)", "-32768"},
      {"c('unsigned short', 65537.9)", "1"},
      {"c('long', 2 ** 31)", "-2147483648"},
      {"c('long', -2.7)", "-2"},
      {"c('unsigned long', -1)", "4294967295"},
      {"c('unsigned long', 2 ** 32 + 5)", "5"},
      {"c('unsigned long', NaN)", "0"},
      {"c('unsigned long', Infinity)", "0"},
      {"c('unsigned long', '12')", "12"},
      {"Object.is(c('long', -0), 0)", "true"},
      {"c('long long', 2 ** 63)", "-9223372036854776000"},
      {"c('unsigned long long', -1)", "18446744073709552000"},
      {"c('unsigned long long', 2 ** 53 - 1)", "9007199254740991"},
      // [EnforceRange]
      {"c('unsigned long', 4294967295, { enforceRange: true })", "4294967295"},
      {"c('unsigned long', 4294967296, { enforceRange: true })",
       kPrefix + "is outside the accepted range of 0 to 4294967295, inclusive."},
      {"c('long', -2147483649, { enforceRange: true })",
       kPrefix + "is outside the accepted range of -2147483648 to 2147483647, inclusive."},
      {"c('unsigned long long', 2 ** 53, { enforceRange: true })",
       kPrefix + "is outside the accepted range of 0 to 9007199254740991, inclusive."},
      {"c('unsigned short', NaN, { enforceRange: true })", kPrefix + "is not a finite number."},
      {"c('octet', -Infinity, { enforceRange: true })", kPrefix + "is not a finite number."},
      {"c('octet', 255.9, { enforceRange: true })", "255"},
      {"c('octet', -0.9, { enforceRange: true })", "0"},
      // [Clamp] rounds half to even.
      {"c('octet', 300, { clamp: true })", "255"},
      {"c('octet', -5, { clamp: true })", "0"},
      {"c('octet', 2.5, { clamp: true })", "2"},
      {"c('octet', 3.5, { clamp: true })", "4"},
      {"c('byte', -2.5, { clamp: true })", "-2"},
      {"c('octet', NaN, { clamp: true })", "0"},
      {"c('long', -Infinity, { clamp: true })", "-2147483648"},
      // BigInt and symbols are refused.
      {"c('long', 1n)", kPrefix + "is a BigInt and cannot be converted to a number."},
      {"c('long', Symbol())", "TypeError: Cannot convert a Symbol value to a number"},
  });
}

// The restricted float types refuse NaN, the infinities and, for float, values beyond single
// precision such as 1e39, while the unrestricted float turns 1e39 into Infinity. An accepted float
// is rounded to single precision and shown as a double, hence the long form of 0.1.
TEST_F(WebIdlTest, FloatStringAndBufferConversions) {
  const std::string kPrefix = "TypeError: Failed to execute 'f' on 'T': Argument 1 ";
  // Some rows show a property because the value itself would say little: an empty string is seen
  // by its length, and `escape` exposes the surrogates in the USVString row, where lone ones
  // become U+FFFD and the valid pair stays. A ByteString allows units up to 0xFF, which print here
  // as two UTF-8 bytes. Shared memory is refused with different texts: a bare SharedArrayBuffer is
  // of the wrong type, while a view over one is named as shared.
  ExpectShows(*runtime_, {
      {"c('double', '1.5')", "1.5"},
      {"c('double', NaN)", kPrefix + "is not a finite floating-point value."},
      {"c('unrestricted double', -Infinity)", "-Infinity"},
      {"c('float', 0.1)", "0.10000000149011612"},
      {"c('float', 1e39)",
       kPrefix + "is outside the range of a single-precision floating-point value."},
      {"c('float', Infinity)", kPrefix + "is not a finite floating-point value."},
      {"c('unrestricted float', 1e39)", "Infinity"},
      {"c('boolean', 'false')", "true"},
      {"c('boolean', 0)", "false"},
      {"c('DOMString', null)", "null"},
      {"c('DOMString', null, { treatNullAsEmptyString: true }).length", "0"},
      {"c('DOMString', { toString() { return 'x'; } })", "x"},
      {"c('DOMString', Symbol('s'))",
       kPrefix + "is a symbol, which cannot be converted to a string."},
      {"c('ByteString', '\\xff')", "\xc3\xbf"},
      {"c('ByteString', '\\u0100')", kPrefix + "is not a valid ByteString."},
      {"escape(c('USVString', 'a\\ud800b\\udc00\\ud83d\\ude00'))", "a%uFFFDb%uFFFD%uD83D%uDE00"},
      {"c('object', 1)", kPrefix + "is not of type 'Object'."},
      {"typeof c('object', () => 1)", "function"},
      {"c('Function', {})", kPrefix + "is not of type 'Function'."},
      {"c('ArrayBuffer', new ArrayBuffer(2)).byteLength", "2"},
      {"c('ArrayBuffer', new Uint8Array(2))", kPrefix + "is not of type 'ArrayBuffer'."},
      {"c('ArrayBuffer', new SharedArrayBuffer(2))", kPrefix + "is not of type 'ArrayBuffer'."},
      {"c('ArrayBuffer', new SharedArrayBuffer(2), { allowShared: true }).byteLength", "2"},
      {"c('Uint8Array', new Uint8Array(3)).length", "3"},
      {"c('Uint8Array', new Int8Array(3))", kPrefix + "is not of type 'Uint8Array'."},
      {"c('Uint8Array', new Uint8Array(new SharedArrayBuffer(4)))",
       kPrefix + "is backed by a SharedArrayBuffer, which is not allowed."},
      {"c('DataView', new DataView(new ArrayBuffer(4))).byteLength", "4"},
      {"c('DataView', new Uint8Array(4))", kPrefix + "is not of type 'DataView'."},
      {"c('ArrayBufferView', new DataView(new ArrayBuffer(1))).byteLength", "1"},
      {"c('BufferSource', new ArrayBuffer(1)).byteLength", "1"},
      {"c('BufferSource', new Float32Array(2)).length", "2"},
      {"c('BufferSource', [1, 2])", kPrefix + "is not of type 'BufferSource'."},
      {"c('DOMString?', undefined)", "null"},
  });
}

// The arguments of requiredArguments are the count given, the count needed and the message prefix.
// The rows cover the singular and plural wording, and that a sufficient count returns undefined
// without throwing.
TEST_F(WebIdlTest, ArgumentCountAndIllegalConstructor) {
  ExpectShows(*runtime_, {
      {"ext.webidl.requiredArguments(0, 1, \"Failed to construct 'GPUValidationError'\")",
       "TypeError: Failed to construct 'GPUValidationError': 1 argument required, but only 0 "
       "present."},
      {"ext.webidl.requiredArguments(1, 2, 'P')",
       "TypeError: P: 2 arguments required, but only 1 present."},
      {"ext.webidl.requiredArguments(2, 2, 'P')", "undefined"},
      {"ext.webidl.illegalConstructor()", "TypeError: Illegal constructor"},
  });
}

// Covers which values count as a dictionary, which members are read and in what order, and how
// errors name a nested member.
TEST_F(WebIdlTest, DictionaryConverterReadsMembersInOrderWithDefaultsAndRequired) {
  // Base and Derived are separate here: Derived lists its own members and inherits none from Base.
  // Full passes two member lists, the inherited one first. Both of its lists are declared out of
  // alphabetical order, so a sorted read order cannot come from the declaration. The proxy records
  // each key it is asked for, and `d` converts under a fixed prefix and prints the result as JSON.
  Show(*runtime_, R"js(globalThis.reads = [],
    globalThis.Base = ext.webidl.createDictionaryConverter("Base", [
      { key: "zeta", converter: ext.webidl.converters.boolean, defaultValue: false },
      { key: "alpha", converter: ext.webidl.converters["unsigned long"],
        converterOpts: { enforceRange: true } },
    ]),
    globalThis.Derived = ext.webidl.createDictionaryConverter("Derived", [
      { key: "reason", converter: ext.webidl.createEnumConverter("Reason", ["validation", "internal"]),
        required: true },
      { key: "list", converter: ext.webidl.converters["sequence<DOMString>"], defaultValue: [] },
      { key: "beta", converter: ext.webidl.converters.DOMString },
    ].concat([]), []),
    globalThis.Full = ext.webidl.createDictionaryConverter("Full",
      [{ key: "zeta", converter: ext.webidl.converters.boolean, defaultValue: false },
       { key: "alpha", converter: ext.webidl.converters.long }],
      [{ key: "reason", converter: ext.webidl.converters.DOMString, required: true },
       { key: "beta", converter: ext.webidl.converters.DOMString }]),
    globalThis.spy = new Proxy({ reason: "r", alpha: 1, beta: "b", zeta: 1 }, {
      get(target, key) { reads.push(key); return target[key]; } }),
    globalThis.d = (conv, v) => JSON.stringify(conv(v, "Failed to construct 'X'", "Argument 2")))js");
  const std::string kPrefix = "TypeError: Failed to construct 'X': Argument 2 ";
  // Undefined and null act as an empty dictionary: defaults fill in, an optional member without a
  // default is left out, and a missing required one still throws. Functions are accepted as
  // objects and values on the prototype are read, but primitives are refused. Unknown keys such as
  // `extra` are dropped. In a nested error the member comes first and the outer context follows in
  // parentheses. The string 'ab' is refused as a sequence although strings are iterable in
  // JavaScript.
  ExpectShows(*runtime_, {
      {"d(Base, undefined)", "{\"zeta\":false}"},
      {"d(Base, null)", "{\"zeta\":false}"},
      {"d(Base, { alpha: 3, zeta: 'yes', extra: 1 })", "{\"alpha\":3,\"zeta\":true}"},
      {"d(Base, 5)", kPrefix + "can not be converted to a dictionary."},
      {"d(Base, 'str')", kPrefix + "can not be converted to a dictionary."},
      {"d(Base, Object.assign(() => 0, { alpha: 2 }))", "{\"alpha\":2,\"zeta\":false}"},
      {"d(Base, Object.create({ alpha: 9 }))", "{\"alpha\":9,\"zeta\":false}"},
      {"d(Base, { alpha: -1 })",
       "TypeError: Failed to construct 'X': 'alpha' of 'Base' (Argument 2) is outside the "
       "accepted range of 0 to 4294967295, inclusive."},
      {"d(Derived, {})",
       kPrefix + "can not be converted to 'Derived' because 'reason' is required in 'Derived'."},
      {"d(Derived, undefined)",
       kPrefix + "can not be converted to 'Derived' because 'reason' is required in 'Derived'."},
      {"d(Derived, { reason: 'lines' })",
       "TypeError: Failed to construct 'X': 'reason' of 'Derived' (Argument 2) can not be "
       "converted to 'Reason' because 'lines' is not a valid enum value."},
      {"d(Derived, { reason: 'internal' })", "{\"list\":[],\"reason\":\"internal\"}"},
      {"d(Derived, { reason: 'internal', list: 'ab' })",
       "TypeError: Failed to construct 'X': 'list' of 'Derived' (Argument 2) can not be "
       "converted to a sequence."},
      {"d(Derived, { reason: 'internal', list: ['a', 2] })",
       "{\"list\":[\"a\",\"2\"],\"reason\":\"internal\"}"},
      {"d(Derived, { reason: 'internal', list: [Symbol()] })",
       "TypeError: Failed to construct 'X': 'list' of 'Derived' (Argument 2), index 0 is a "
       "symbol, which cannot be converted to a string."},
      // Defaults are fresh per conversion.
      {"(() => { const a = Derived({ reason: 'internal' }); a.list.push(1);"
       " return Derived({ reason: 'internal' }).list.length; })()", "0"},
      // Inherited members first, each dictionary in code-unit order.
      {"(Full(spy), reads.join())", "alpha,zeta,beta,reason"},
      {"Object.getPrototypeOf(Base({}))", "null"},
  });
}

// These builders wrap another converter, so the rows check both the container's own rules and the
// context it hands to the inner converter.
TEST_F(WebIdlTest, SequenceRecordNullableAndInterfaceConverters) {
  // The inner converters are chosen so that their effect shows: unsigned long wraps -1, and double
  // refuses NaN.
  Show(*runtime_, R"js(globalThis.seq = ext.webidl.createSequenceConverter(
      ext.webidl.converters["unsigned long"]),
    globalThis.rec = ext.webidl.createRecordConverter(ext.webidl.converters.DOMString,
      ext.webidl.converters.double),
    globalThis.nul = ext.webidl.createNullableConverter(ext.webidl.converters.long),
    globalThis.Thing = class Thing {},
    globalThis.iface = ext.webidl.createInterfaceConverter("Thing", Thing.prototype))js");
  // A sequence accepts any iterable object, here a Set and a generator, but not a number or an
  // iterator whose next() returns a non-object. Errors inside a container extend the context with
  // the position: 'C' becomes "C, index 1" for the second element and "C, value of 'a'" for a
  // record entry. A record takes enumerable properties, so `hidden`, which defineProperty makes
  // non-enumerable by default, is left out. The nullable converter maps undefined to null as well
  // and passes other values on, turning '7' into 7.
  ExpectShows(*runtime_, {
      {"seq(new Set([1, 2, -1])).join()", "1,2,4294967295"},
      {"seq((function* () { yield 5; yield 6; })()).join()", "5,6"},
      {"seq({ [Symbol.iterator]: () => ({ next: () => 1 }) }, 'P', 'C')",
       "TypeError: P: C can not be converted to a sequence."},
      {"seq(7, 'P', 'C')", "TypeError: P: C can not be converted to a sequence."},
      {"seq([1, 2n], 'P', 'C')",
       "TypeError: P: C, index 1 is a BigInt and cannot be converted to a number."},
      {"JSON.stringify(rec({ a: 1, b: '2' }))", "{\"a\":1,\"b\":2}"},
      {"rec({ a: NaN }, 'P', 'C')",
       "TypeError: P: C, value of 'a' is not a finite floating-point value."},
      {"rec(null, 'P', 'C')", "TypeError: P: C can not be converted to a record."},
      {"JSON.stringify(rec(Object.defineProperty({ a: 1 }, 'hidden', { value: 2 })))",
       "{\"a\":1}"},
      {"nul(null)", "null"},
      {"nul(undefined)", "null"},
      {"nul('7')", "7"},
      {"iface(new Thing()) instanceof Thing", "true"},
      {"iface({}, 'P', 'Argument 1')", "TypeError: P: Argument 1 is not of type 'Thing'."},
  });
}

TEST_F(WebIdlTest, BrandingSetlikeAndPairIterable) {
  // Each class sets up one helper. Branded throws unless its key is 1, then marks the instance,
  // and its getter checks that mark. Features is a read-only set whose storage sits under
  // w.setlikeInner; Bag is writable and supplies a function that finds its storage. Pairs keeps
  // its entries under a private symbol, and the 0 and 1 given to mixinPairIterable are the
  // positions of key and value in each entry.
  Show(*runtime_, R"js((() => {
    const w = ext.webidl;
    globalThis.Branded = class Branded {
      constructor(key) { if (key !== 1) w.illegalConstructor(); this[w.brand] = w.brand; }
      get value() { w.assertBranded(this, Branded.prototype); return 42; }
    };
    w.configureInterface(Branded);
    globalThis.Features = class Features {};
    w.setlike(Features.prototype, Features.prototype, true);
    globalThis.features = new Features();
    features[w.setlikeInner] = new Set(["a", "b"]);
    globalThis.Bag = class Bag {};
    w.setlike(Bag.prototype, Bag.prototype, false, (self) => self.inner);
    globalThis.bag = new Bag();
    bag.inner = new Set();
    const list = Symbol("list");
    globalThis.Pairs = class Pairs { constructor() { this[w.brand] = w.brand;
      this[list] = [["k1", "v1"], ["k2", "v2"]]; } };
    w.mixinPairIterable("Pairs", Pairs, list, 0, 1);
    globalThis.pairs = new Pairs();
  })())js");
  // Getters are fetched from the prototype and called on a plain object to show that a receiver
  // without the brand or the inner set is refused. Class accessors are normally not enumerable, so
  // the `enumerable` row shows the work of configureInterface. In a set, value and key are the
  // same, so forEach on "a" builds "a" + "a" + true + "!", where the last part comes from the
  // `this` argument. For pairs the callback gets the value first and the key second.
  ExpectShows(*runtime_, {
      {"new Branded(1).value", "42"},
      {"new Branded()", "TypeError: Illegal constructor"},
      {"Object.getOwnPropertyDescriptor(Branded.prototype, 'value').get.call({})",
       "TypeError: Illegal invocation"},
      {"Object.prototype.toString.call(new Branded(1))", "[object Branded]"},
      {"Object.getOwnPropertyDescriptor(Branded.prototype, 'value').enumerable", "true"},
      {"features.size", "2"},
      {"features.has('a') && !features.has('c')", "true"},
      {"[...features].join() + '|' + [...features.entries()].join(';')", "a,b|a,a;b,b"},
      {"typeof features.add + typeof features.delete + typeof features.clear",
       "undefinedundefinedundefined"},
      {"(() => { const seen = []; features.forEach(function (v, k, s) {"
       " seen.push(v + k + (s === features) + this.t); }, { t: '!' }); return seen.join(); })()",
       "aatrue!,bbtrue!"},
      {"Object.getOwnPropertyDescriptor(Features.prototype, 'size').get.call({})",
       "TypeError: Illegal invocation"},
      {"(bag.add(1).add(2), bag.delete(1), [...bag.values()].join())", "2"},
      {"(bag.clear(), bag.size)", "0"},
      {"[...pairs].join(';')", "k1,v1;k2,v2"},
      {"[...pairs.keys()].join() + '|' + [...pairs.values()].join()", "k1,k2|v1,v2"},
      {"Object.prototype.toString.call(pairs.entries())", "[object Pairs Iterator]"},
      {"pairs.keys().next.call({})",
       "TypeError: next() called on a value that is not a Pairs iterator object"},
      {"pairs.forEach()",
       "TypeError: Failed to execute 'forEach' on 'Pairs': 1 argument required, but only 0 "
       "present."},
      {"pairs.forEach(1)",
       "TypeError: Failed to execute 'forEach' on 'Pairs': Argument 1 is not of type "
       "'Function'."},
      {"(() => { const s = []; pairs.forEach((v, k) => s.push(k + '=' + v)); return s.join(); })()",
       "k1=v1,k2=v2"},
  });
}

}  // namespace
}  // namespace zrt::ext
