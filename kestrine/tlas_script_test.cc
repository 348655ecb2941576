// GPUTlas's methods from script: how the index, the instance and the transforms are read, the
// errors in their order, what the slots then hold, and how long a BLAS lives. Every call here
// reaches the native method (a first set of a slot, an empty or refused one, and all transform
// moves pass the script cache); the cache's own road is instance_cache_test.cc.
#include <gtest/gtest.h>

#include <string>

#include "kestrine/ray_tracing_script_fixture.h"

namespace kestrine::ray_tracing {
namespace {

// Base for tests that each run one script and compare one returned string. `blas` and `other` take
// ids 1 and 2, so the expected texts name them b1 and b2. They are put on globalThis because a
// later Run call does not see an earlier script's constants. `show` turns a result or an exception
// into text, so one script can go through many refused calls without ending at the first. In the
// rtSlots texts the number before the colon is the used count and "-" is an empty slot.
class TlasScriptTest : public testing::RayTracingScriptTest {
 protected:
  void SetUp() override {
    RayTracingScriptTest::SetUp();
    // A fatal assertion in the base SetUp only returns from that function, so without this test
    // the script below would run on a half-built fixture.
    if (HasFatalFailure()) return;
    // The rtCalls() at the end takes the two createBlas records away, so each test starts with an
    // empty call list.
    ASSERT_EQ(Run(R"js(
      globalThis.blas = device.createBlas({geometries: [{maxVertexCount: 3}]});
      globalThis.other = device.createBlas({geometries: [{maxVertexCount: 3}]});
      globalThis.show = (f) => {
        try { return String(f()); } catch (e) { return `${e.constructor.name}: ${e.message}`; }
      };
      rtCalls();
      return "ok";
    )js"),
              "ok");
  }
};

// Only a Number or a BigInt is an index; '5' and the valueOf object are refused because LooseU32
// runs no conversion. 4294967297 is no 32-bit integer, so it is truncated to 64 bits and cut to
// its low 32, giving 1. -1 is a 32-bit integer and wraps to 4294967295, which fails the range
// test, while -1.5 takes the floating-point branch and becomes 0. That call therefore overwrites
// what 0.5 put in slot 0, which is why the slot list starts with c9 and t9.
TEST_F(TlasScriptTest, IndexFollowsTheLooseIntegerRule) {
  EXPECT_EQ(Run(R"js(
    const tlas = device.createTlas({maxInstances: 8});
    // Each call with its own customData, so that none is only staged by the script cache.
    const set = (index, v) =>
        show(() => tlas.setInstance(index, {blas, transform: tf(v), customData: v}));
    const results = [
      set(4294967297, 1),    // 2^32 + 1: slot 1
      set(0.5, 0),           // slot 0
      set(2 ** 32 + 2.75, 2),
      set(3n, 3),
      set(2n ** 64n + 4n, 4),
      set(-1.5, 9),          // a negative that is not a 32-bit integer: slot 0
      set(-1, 5),            // 4294967295
      set(8, 5),
      set('5', 5),
      set(null, 5),
      set(undefined, 5),
      set({valueOf: () => 5}, 5),
    ];
    return results.join(" | ") + " || " + rtSlots(tlas);
  )js"),
            "undefined | undefined | undefined | undefined | undefined | undefined | "
            "RangeError: instance index 4294967295 >= maxInstances 8 | "
            "RangeError: instance index 8 >= maxInstances 8 | "
            "TypeError: expected u32 | TypeError: expected u32 | TypeError: expected u32 | "
            "TypeError: expected u32 || "
            "5: b1 c9 m255 t9, b1 c1 m255 t1, b1 c2 m255 t2, b1 c3 m255 t3, b1 c4 m255 t4");
}

// Only undefined gives customData and mask their defaults of 0 and 255: a null mask converts to 0,
// '7' to 7, 3.9 to 3, and 0x1FF is cut to 0xFF. A throwing getter, a throwing valueOf or a Symbol
// counts as absent, so a failing blas getter reports "required", while blas: null is present and
// reports "not a GPUBlas". The number 5 passes ToObject as a wrapper without a blas. Members found
// on the prototype count too. The used count is 20 because case 19 fills its slot; refused cases 6
// to 15 stay empty below it.
TEST_F(TlasScriptTest, InstanceMembersAreReadAsTheNativeSideReadsThem) {
  // One slot per case; a case that throws leaves its slot empty.
  EXPECT_EQ(Run(R"js(
    const tlas = device.createTlas({maxInstances: 32});
    const cases = [
      {blas, transform: tf(1), customData: -1},
      {blas, transform: tf(1), mask: 0x1FF},
      {blas, transform: tf(1), mask: null},
      {blas, transform: tf(1), customData: null, mask: '7'},
      {blas, transform: tf(1), customData: {valueOf() { throw new Error('no'); }}, mask: Symbol()},
      {blas, transform: tf(1), get customData() { throw new Error('no'); }, mask: 3.9},
      5,
      {},
      {get blas() { throw new Error('no'); }, transform: tf(1)},
      {blas: null, transform: tf(1)},
      {blas: device, transform: tf(1)},
      {blas},
      {blas, transform: Array(12).fill(1)},
      {blas, transform: new Float32Array(11)},
      {blas, transform: new ArrayBuffer(48)},
      {blas, get transform() { throw new Error('no'); }},
      {blas, transform: new Float32Array(16).map((_, i) => i)},
      {blas, transform: new DataView(tf(6).buffer)},
      {blas, transform: new Uint8Array(tf(7).buffer)},
      Object.assign(Object.create({blas, transform: tf(8)}), {customData: 8}),
    ];
    const thrown = [];
    cases.forEach((desc, i) => {
      const r = show(() => tlas.setInstance(i, desc));
      if (r !== 'undefined') thrown.push(`${i} ${r}`);
    });
    return thrown.join(" | ") + " || " + rtSlots(tlas);
  )js"),
            "6 TypeError: instance.blas is required | "
            "7 TypeError: instance.blas is required | "
            "8 TypeError: instance.blas is required | "
            "9 TypeError: instance.blas is not a GPUBlas | "
            "10 TypeError: instance.blas is not a GPUBlas | "
            "11 TypeError: instance.transform is required | "
            "12 TypeError: instance.transform must be a Float32Array(12) | "
            "13 TypeError: instance.transform must be a Float32Array(12) | "
            "14 TypeError: instance.transform must be a Float32Array(12) | "
            "15 TypeError: instance.transform is required || "
            "20: b1 c4294967295 m255 t1, b1 c0 m255 t1, b1 c0 m0 t1, b1 c0 m7 t1, "
            "b1 c0 m255 t1, b1 c0 m3 t1, -, -, -, -, -, -, -, -, -, -, "
            "b1 c0 m255 t0,1,2,3,4,5,6,7,8,9,10,11, b1 c0 m255 t6, b1 c0 m255 t7, "
            "b1 c8 m255 t8");
}

// Seven doubles are 56 bytes, so the seventh is cut off and the first six become twelve floats.
// 1.5 is stored as a zero low word and then 0x3FF80000, which as a float is 1.9375, at position 1;
// -2 has the high word 0xC0000000, which is -2 as a float too, at position 3. The rtCalls() before
// the build discards the creation record, so that entry 0 is the build.
TEST_F(TlasScriptTest, AWideViewGivesItsFirst48BytesAsFloats) {
  EXPECT_EQ(Run(R"js(
    const tlas = device.createTlas({maxInstances: 1});
    const wide = new Float64Array([1.5, -2, 4, 5, 6, 0.25, 7]);
    tlas.setInstance(0, {blas, transform: wide});
    rtCalls();
    rtBuild([], [tlas]);
    const got = rtCalls()[0].tlas[0].instances[0].transform;
    const expected = Array.from(new Float32Array(wide.buffer, 0, 12));
    return `${JSON.stringify(got) === JSON.stringify(expected)} ${got[1]} ${got[3]}`;
  )js"),
            "true 1.9375 -2");
}

// null, a missing argument and undefined all empty a slot, and the four undefined results join to
// ",,,". Index 7 is within maxInstances but past the four stored slots, so emptying it neither
// grows the storage nor raises the used count. After clear, filling slot 1 makes the count 2, and
// slot 0 comes back empty rather than with its old contents.
TEST_F(TlasScriptTest, EmptyingASlotKeepsTheUsedCountAndClearResetsIt) {
  EXPECT_EQ(Run(R"js(
    const tlas = device.createTlas({maxInstances: 8});
    for (let i = 0; i < 4; ++i) tlas.setInstance(i, {blas, transform: tf(i)});
    const results = [tlas.setInstance(1, null), tlas.setInstance(2), tlas.setInstance(3, undefined),
                     tlas.setInstance(7, null)];
    const emptied = rtSlots(tlas);
    tlas.clear();
    const cleared = rtSlots(tlas);
    tlas.setInstance(1, {blas: other, transform: tf(5)});
    return [results.join(), emptied, cleared, rtSlots(tlas)].join(" | ");
  )js"),
            ",,, | 4: b1 c0 m255 t0, -, -, - | 0:  | 2: -, b2 c0 m255 t5");
}

// Each step prints the slots after its call, so a refused call is also shown to have changed
// nothing. The 3 after "maxInstances" in the expected errors is the used count from rtSlots, not
// part of the message; the limit here is 4. 36 floats from slot 1 are three transforms and 1 + 3 =
// 4 is allowed: slot 1 is empty and skipped, slot 2 is written, and index 3 lies past the storage.
// The 24-float buffer likewise changes slot 0 and skips slot 1.
TEST_F(TlasScriptTest, TransformsMoveIntoFilledSlotsOnly) {
  EXPECT_EQ(Run(R"js(
    const tlas = device.createTlas({maxInstances: 4});
    tlas.setInstance(0, {blas, transform: tf(0)});
    tlas.setInstance(2, {blas, transform: tf(0)});
    const floats = (n, v) => new Float32Array(n).fill(v);
    const r = [];
    const step = (first, data) => {
      r.push(`${show(() => tlas.setInstanceTransforms(first, data))} ${rtSlots(tlas)}`);
    };
    step(0, floats(13, 1));              // one whole transform; the 13th float is ignored
    step(0, floats(11, 2));              // none
    step(1, floats(36, 3));              // slots 1 to 3: only slot 2 is filled
    step(4, new Float32Array(0));        // first = maxInstances with nothing to write
    step(0, floats(60, 4));              // five transforms for four slots
    step(4294967295, floats(12, 4));     // first + count passes 2^32
    step(0, new Float32Array(24).fill(5).buffer);  // an ArrayBuffer
    step(2, new DataView(floats(12, 6).buffer));
    step(0, new Uint8Array(floats(12, 7).buffer, 0, 47));  // 47 bytes: nothing
    step('0', floats(12, 8));
    step(0, [1, 2, 3]);
    step(0, undefined);
    return r.join(" | ");
  )js"),
            "undefined 3: b1 c0 m255 t1, -, b1 c0 m255 t0 | "
            "undefined 3: b1 c0 m255 t1, -, b1 c0 m255 t0 | "
            "undefined 3: b1 c0 m255 t1, -, b1 c0 m255 t3 | "
            "undefined 3: b1 c0 m255 t1, -, b1 c0 m255 t3 | "
            "RangeError: first + transforms.length / 12 > maxInstances 3: b1 c0 m255 t1, -, "
            "b1 c0 m255 t3 | "
            "RangeError: first + transforms.length / 12 > maxInstances 3: b1 c0 m255 t1, -, "
            "b1 c0 m255 t3 | "
            "undefined 3: b1 c0 m255 t5, -, b1 c0 m255 t3 | "
            "undefined 3: b1 c0 m255 t5, -, b1 c0 m255 t6 | "
            "undefined 3: b1 c0 m255 t5, -, b1 c0 m255 t6 | "
            "TypeError: expected u32 3: b1 c0 m255 t5, -, b1 c0 m255 t6 | "
            "TypeError: expected ArrayBuffer or ArrayBufferView 3: b1 c0 m255 t5, -, "
            "b1 c0 m255 t6 | "
            "TypeError: expected ArrayBuffer or ArrayBufferView 3: b1 c0 m255 t5, -, "
            "b1 c0 m255 t6");
}

// A plain object and undefined are not enough as wrong receivers: a BLAS is a real native object
// of another class, so the check has to tell the classes apart. The label getters are crossed both
// ways because both classes have one. The last two entries show that label has no setter.
TEST_F(TlasScriptTest, EveryMemberChecksItsReceiver) {
  EXPECT_EQ(Run(R"js(
    const tlas = device.createTlas({maxInstances: 1});
    const p = GPUTlas.prototype;
    const getter = (C, name) => Object.getOwnPropertyDescriptor(C.prototype, name).get;
    return [
      show(() => p.setInstance.call({}, 0, null)),
      show(() => p.setInstance.call(undefined, 0, {blas, transform: tf(1)})),
      show(() => p.setInstance.call(blas, 0, null)),
      show(() => p.setInstanceTransforms.call({}, 0, new Float32Array(12))),
      show(() => p.clear.call(blas)),
      show(() => getter(GPUTlas, 'maxInstances').call({})),
      show(() => getter(GPUTlas, 'label').call(blas)),
      show(() => getter(GPUBlas, 'label').call(tlas)),
      show(() => new GPUTlas()),
      show(() => new GPUBlas()),
      String(Object.getOwnPropertyDescriptor(GPUBlas.prototype, 'label').set),
      String(Object.getOwnPropertyDescriptor(GPUTlas.prototype, 'label').set),
    ].join(" | ");
  )js"),
            "TypeError: expected GPUTlas | TypeError: expected GPUTlas | "
            "TypeError: expected GPUTlas | TypeError: expected GPUTlas | "
            "TypeError: expected GPUTlas | TypeError: expected GPUTlas | "
            "TypeError: expected GPUTlas | TypeError: expected GPUBlas | "
            "TypeError: Illegal constructor | TypeError: Illegal constructor | "
            "undefined | undefined");
}

// Follows the drops the backend records as script objects and slots let go. `a` and `b` are local
// to the first script, so after it only the slots lead to those BLASes, while the two TLASes stay
// reachable through globalThis.
TEST_F(TlasScriptTest, ABlasLivesWhileItsObjectOrASlotHoldsIt) {
  // rtCalls() empties the list it returns, so each run of this script shows only what happened
  // since the previous reading.
  const std::string calls = "return JSON.stringify(rtCalls().map((c) => `${c.op} ${c.id}`));";
  ASSERT_EQ(Run(R"js(
    globalThis.kept = device.createTlas({maxInstances: 2});
    globalThis.dropped = device.createTlas({maxInstances: 2});
    const a = device.createBlas({geometries: []});
    const b = device.createBlas({geometries: []});
    kept.setInstance(0, {blas: a, transform: tf(1)});
    kept.setInstance(1, {blas: a, transform: tf(1)});
    dropped.setInstance(0, {blas: b, transform: tf(1)});
    return "ok";
  )js"),
            "ok");
  // BLASes and TLASes share one id sequence; 1 and 2 went to the fixture's BLASes.
  EXPECT_EQ(Run(calls), R"(["createTlas 3","createTlas 4","createBlas 5","createBlas 6"])");
  // The scripts hold neither BLAS any more: the slots keep both.
  CollectGarbage();
  EXPECT_EQ(Run(calls), "[]");
  // Slot 0 lets go, slot 1 still holds; then slot 1 takes another BLAS.
  EXPECT_EQ(Run(R"js(
    kept.setInstance(0, null);
    const first = JSON.stringify(rtCalls());
    kept.setInstance(1, {blas, transform: tf(1)});
    return first + " " + JSON.stringify(rtCalls());
  )js"),
            "[] []");
  CollectGarbage();
  // BLAS 5 is dropped once although two slots held it, and BLAS 6 is absent because slot 0 of
  // `dropped` still holds it.
  EXPECT_EQ(Run(calls), R"(["dropBlas 5"])");
  // The TLAS goes first, then the BLAS its slot still held.
  EXPECT_EQ(Run("globalThis.dropped = null; return 'ok';"), "ok");
  CollectGarbage();
  // The order follows from ~GPUTlas: its body calls DropTlas first, and the slots with their BLAS
  // references are destroyed only after the body ends.
  EXPECT_EQ(Run(calls), R"(["dropTlas 4","dropBlas 6"])");
}

}  // namespace
}  // namespace kestrine::ray_tracing
