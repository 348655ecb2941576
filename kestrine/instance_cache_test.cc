// The script instance cache in front of GPUTlas and buildAccelerationStructures: transform-only
// updates are staged and reach the native slots when a build lists the TLAS, everything else
// goes to the native methods at once, and the cache agrees with the native side on every input
// the native side accepts. rtSlots shows the native slots without flushing anything.
#include <gtest/gtest.h>

#include "kestrine/ray_tracing_script_fixture.h"

namespace kestrine::ray_tracing {
namespace {

// The tests read rtSlots as "count: slots". The count is one more than the highest slot reached,
// and an emptied slot shows as "-". In a slot, b is the BLAS in order of creation, c the custom
// data, m the mask and t the number given to tf. Omitted members show as c0 and m255.
class InstanceCacheTest : public testing::RayTracingScriptTest {
 protected:
  void SetUp() override {
    RayTracingScriptTest::SetUp();
    // A fatal failure in the base set-up only returns from that function, so it has to be checked
    // here before scripts run on a device that may not exist.
    if (HasFatalFailure()) return;
    // blas is created before other, which makes them b1 and b2 in the expected strings. build
    // records into a new encoder each time, so one call leaves nothing behind for the next. show
    // lets a script go on after an exception and reports it as text.
    ASSERT_EQ(Run(R"js(
      globalThis.blas = device.createBlas({geometries: []});
      globalThis.other = device.createBlas({geometries: []});
      globalThis.tlas = device.createTlas({maxInstances: 8});
      // The wrapped build; the native one behind it reports what this build's encoder does
      // with the build, which these tests do not look at.
      globalThis.build = (list) => device.createCommandEncoder().buildAccelerationStructures(
          [], list);
      globalThis.show = (f) => {
        try { return String(f()); } catch (e) { return `${e.constructor.name}: ${e.message}`; }
      };
      return "ok";
    )js"),
              "ok");
  }
};

TEST_F(InstanceCacheTest, TransformOnlyUpdatesWaitForTheNextBuildOfTheirTlas) {
  // The first setInstance on an empty slot is a native call, so t0 to t3 show at once. The second
  // calls for slots 2 and 1 change just the transform, so the first reading still has t1 and t2,
  // and t10 and t20 appear after the build. The last build lists only untouched: its t5 arrives,
  // while slot 3 of tlas keeps t3 although t30 is staged.
  EXPECT_EQ(Run(R"js(
    const untouched = device.createTlas({maxInstances: 2});
    for (let i = 0; i < 4; ++i) tlas.setInstance(i, {blas, transform: tf(i)});
    untouched.setInstance(0, {blas, transform: tf(0)});
    tlas.setInstance(2, {blas, transform: tf(20)});
    tlas.setInstance(1, {blas, transform: tf(10)});
    untouched.setInstance(0, {blas, transform: tf(5)});
    const staged = rtSlots(tlas);
    build([tlas]);
    const flushed = [rtSlots(tlas), rtSlots(untouched)];
    // A build without the TLAS leaves its staged transforms alone.
    tlas.setInstance(3, {blas, transform: tf(30)});
    build([untouched]);
    return [staged, ...flushed, rtSlots(tlas), rtSlots(untouched)].join(" | ");
  )js"),
            "4: b1 c0 m255 t0, b1 c0 m255 t1, b1 c0 m255 t2, b1 c0 m255 t3 | "
            "4: b1 c0 m255 t0, b1 c0 m255 t10, b1 c0 m255 t20, b1 c0 m255 t3 | "
            "1: b1 c0 m255 t0 | "
            "4: b1 c0 m255 t0, b1 c0 m255 t10, b1 c0 m255 t20, b1 c0 m255 t3 | "
            "1: b1 c0 m255 t5");
}

TEST_F(InstanceCacheTest, AnyOtherChangeReachesTheNativeSlotAtOnce) {
  // Every step also changes the transform, and no build runs, so a new t number in the reading
  // proves a native call. The steps change the custom data from 3 to 4, the mask from 7 to 6, then
  // the BLAS. The last one passes 11 numbers where a transform has 12, and the slot stays as it
  // was at t4.
  EXPECT_EQ(Run(R"js(
    tlas.setInstance(0, {blas, transform: tf(1), customData: 3, mask: 7});
    const r = [];
    const step = (desc) => { show(() => tlas.setInstance(0, desc)); r.push(rtSlots(tlas)); };
    step({blas, transform: tf(2), customData: 4, mask: 7});
    step({blas, transform: tf(3), customData: 4, mask: 6});
    step({blas: other, transform: tf(4), customData: 4, mask: 6});
    step({blas: other, transform: new Float32Array(11), customData: 4, mask: 6});
    return r.join(" | ");
  )js"),
            "1: b1 c4 m7 t2 | 1: b1 c4 m6 t3 | 1: b2 c4 m6 t4 | 1: b2 c4 m6 t4");
}

TEST_F(InstanceCacheTest, TheFlushedRangeSkipsSlotsEmptiedAfterStaging) {
  // Staging slots 0 and 2 makes the range to flush 0 to 2, and then slot 2 is emptied natively.
  // The build writes t10 to slot 0 and the unchanged t1 to slot 1. Writing slot 2 as well would
  // bring the removed instance back, where "-" is expected.
  EXPECT_EQ(Run(R"js(
    for (let i = 0; i < 3; ++i) tlas.setInstance(i, {blas, transform: tf(i)});
    tlas.setInstance(0, {blas, transform: tf(10)});
    tlas.setInstance(2, {blas, transform: tf(12)});
    tlas.setInstance(2, null);
    build([tlas]);
    return rtSlots(tlas);
  )js"),
            "3: b1 c0 m255 t10, b1 c0 m255 t1, -");
}

TEST_F(InstanceCacheTest, ClearDropsWhatWasStaged) {
  // t1 goes to the native slot and t2 is staged. After clear the build must not write t2, so the
  // reading has no slots. The final t3 shows without a build, which proves that the call went to
  // the native side and was not staged against the forgotten instance.
  EXPECT_EQ(Run(R"js(
    tlas.setInstance(0, {blas, transform: tf(1)});
    tlas.setInstance(0, {blas, transform: tf(2)});
    tlas.clear();
    build([tlas]);
    const cleared = rtSlots(tlas);
    // The cache forgot the BLAS: the same instance again is a native call.
    tlas.setInstance(0, {blas, transform: tf(3)});
    return `${cleared} | ${rtSlots(tlas)}`;
  )js"),
            "0:  | 1: b1 c0 m255 t3");
}

// The 36 floats are three transforms of 12, and fill(7, 12, 24) covers the middle one. What counts
// is the bytes behind each source, not its elements: the Float64Array sees the same 144 bytes as
// 18 doubles, and slot 1 must still end up with 7. Converting element by element would give other
// numbers for it.
TEST_F(InstanceCacheTest, MovedTransformsAreMirroredWhateverTheirBufferSource) {
  // Slot 1 is never staged but lies in the flushed range 0 to 2: the flush writes back what the
  // cache holds for it, which must be what setInstanceTransforms gave the native slot.
  EXPECT_EQ(Run(R"js(
    const r = [];
    const sources = {
      arrayBuffer: (t) => t.buffer,
      dataView: (t) => new DataView(t.buffer),
      float64: (t) => new Float64Array(t.buffer),
      bytes: (t) => new Uint8Array(t.buffer),
      float32: (t) => t,
    };
    for (const [name, source] of Object.entries(sources)) {
      const scene = device.createTlas({maxInstances: 4});
      for (let i = 0; i < 3; ++i) scene.setInstance(i, {blas, transform: tf(i)});
      const moved = new Float32Array(36);
      moved.fill(7, 12, 24);  // slot 1 gets 7, slots 0 and 2 get 0
      const thrown = show(() => scene.setInstanceTransforms(0, source(moved)));
      scene.setInstance(0, {blas, transform: tf(10)});
      scene.setInstance(2, {blas, transform: tf(12)});
      build([scene]);
      r.push(`${name} ${thrown} ${rtSlots(scene)}`);
    }
    return r.join(" | ");
  )js"),
            "arrayBuffer undefined 3: b1 c0 m255 t10, b1 c0 m255 t7, b1 c0 m255 t12 | "
            "dataView undefined 3: b1 c0 m255 t10, b1 c0 m255 t7, b1 c0 m255 t12 | "
            "float64 undefined 3: b1 c0 m255 t10, b1 c0 m255 t7, b1 c0 m255 t12 | "
            "bytes undefined 3: b1 c0 m255 t10, b1 c0 m255 t7, b1 c0 m255 t12 | "
            "float32 undefined 3: b1 c0 m255 t10, b1 c0 m255 t7, b1 c0 m255 t12");
}

TEST_F(InstanceCacheTest, StagedTransformsAreTheBytesTheNativeSideWouldRead) {
  // Each view is sent twice, first natively and then staged, and both must leave the same slot.
  // The tf(9) in between matters: if staging the view had no effect, the build would write t9 and
  // the comparison would fail. The 7 doubles of wide are 56 bytes and longFloat32 has 16 floats,
  // both more than the 48 bytes of 12 floats, and neither may throw.
  EXPECT_EQ(Run(R"js(
    const r = [];
    const wide = new Float64Array([1.5, -2, 4, 5, 6, 0.25, 7]);
    const views = {
      dataView: new DataView(tf(3).buffer),
      float64: wide,
      bytes: new Uint8Array(tf(4).buffer),
      longFloat32: new Float32Array(16).fill(5),
    };
    for (const [name, view] of Object.entries(views)) {
      const scene = device.createTlas({maxInstances: 1});
      // The native road first, then the same instance staged: no throw either time.
      const first = show(() => scene.setInstance(0, {blas, transform: view}));
      const native = rtSlots(scene);
      scene.setInstance(0, {blas, transform: tf(9)});
      const staged = show(() => scene.setInstance(0, {blas, transform: view}));
      build([scene]);
      r.push(`${name} ${first} ${staged} ${native === rtSlots(scene)}`);
    }
    return r.join(" | ");
  )js"),
            "dataView undefined undefined true | float64 undefined undefined true | "
            "bytes undefined undefined true | longFloat32 undefined undefined true");
}

TEST_F(InstanceCacheTest, ANullMaskIsZeroOnBothSides) {
  // null converts to the number 0, while a missing mask means 255. A cache that took null for
  // missing would remember 255 after the first call, stage the second as a mere transform change,
  // and leave the slot at m0 t1 instead of m255 t2.
  EXPECT_EQ(Run(R"js(
    tlas.setInstance(0, {blas, transform: tf(1), mask: null});
    const first = rtSlots(tlas);
    // mask 255 differs from the native 0: the native method is called at once.
    tlas.setInstance(0, {blas, transform: tf(2), mask: 255});
    const second = rtSlots(tlas);
    // null again, then omitted (255): each a change the native side sees.
    tlas.setInstance(0, {blas, transform: tf(3), mask: null});
    const third = rtSlots(tlas);
    tlas.setInstance(0, {blas, transform: tf(4)});
    return [first, second, third, rtSlots(tlas)].join(" | ");
  )js"),
            "1: b1 c0 m0 t1 | 1: b1 c0 m255 t2 | 1: b1 c0 m0 t3 | 1: b1 c0 m255 t4");
}

TEST_F(InstanceCacheTest, IndicesAreTheNativeSidesSlots) {
  // Indices convert as the native side converts them: 0.5 becomes 0, and 4294967297, which is 2 **
  // 32 + 1, wraps to 1, as does the index given to setInstanceTransforms. If the cache missed that
  // 0.5 is slot 0, it would stage t3 and the slot would still show b2 t2. In slot 1 the later t6
  // must win over the t5 set before it, also after the flush.
  EXPECT_EQ(Run(R"js(
    tlas.setInstance(0, {blas, transform: tf(1)});
    // Slot 0 again, by another name: the cache must see that slot 0 now holds `other`.
    tlas.setInstance(0.5, {blas: other, transform: tf(2)});
    tlas.setInstance(0, {blas, transform: tf(3)});
    const zero = rtSlots(tlas);
    tlas.setInstance(4294967297, {blas, transform: tf(4)});
    tlas.setInstance(1n, {blas, transform: tf(5)});
    tlas.setInstanceTransforms(2 ** 32 + 1, tf(6));
    tlas.setInstance(0, {blas, transform: tf(7)});
    build([tlas]);
    return `${zero} | ${rtSlots(tlas)}`;
  )js"),
            "1: b1 c0 m255 t3 | 2: b1 c0 m255 t7, b1 c0 m255 t6");
}

// A generator can be walked only once, so the wrapper has to pass on what it read and not the
// spent generator. The staged t2 reaches its slot even though the native call then throws over the
// 5. In the second script the native side's own messages must come through, including the one for
// a single argument and the one for a wrong receiver.
TEST_F(InstanceCacheTest, TheTlasListIsReadOnceAndReachesTheNativeMethod) {
  // A one-shot list: the wrapper flushes its TLASes, and the native method still gets every
  // element (here it refuses the second one, which shows that it got it).
  EXPECT_EQ(Run(R"js(
    tlas.setInstance(0, {blas, transform: tf(1)});
    tlas.setInstance(0, {blas, transform: tf(2)});
    const thrown = show(() => build((function* () { yield tlas; yield 5; })()));
    return `${thrown} | ${rtSlots(tlas)}`;
  )js"),
            "TypeError: Failed to execute 'call' on 'GPUCommandEncoder': Argument 1, index 1 can "
            "not be converted to a GPUTlas | 1: b1 c0 m255 t2");
  // Values that are not lists reach the native conversion as they are, and the argument count
  // stays the caller's.
  EXPECT_EQ(Run(R"js(
    const encoder = device.createCommandEncoder();
    return [
      show(() => encoder.buildAccelerationStructures([], 5)),
      show(() => encoder.buildAccelerationStructures([], {})),
      show(() => encoder.buildAccelerationStructures([])),
      show(() => GPUCommandEncoder.prototype.buildAccelerationStructures.call(tlas, [], [])),
    ].join(" | ");
  )js"),
            "TypeError: Failed to execute 'call' on 'GPUCommandEncoder': Argument 1 can not be "
            "converted to a sequence | "
            "TypeError: Failed to execute 'call' on 'GPUCommandEncoder': Argument 1 can not be "
            "converted to a sequence | "
            "TypeError: Failed to execute 'call' on 'GPUCommandEncoder': 2 arguments required, "
            "but only 1 present | "
            "TypeError: expected GPUCommandEncoder");
}

TEST_F(InstanceCacheTest, ATlasOfTheLargestCountCostsOnlyTheSlotsItUses) {
  // Storage sized by maxInstances would need over four billion entries, so the cache must grow
  // with the slots in use: slot 40 gives a count of 41. The last 16 characters of the reading are
  // the empty slot 39 and the flushed t2. The highest valid index is 4294967294, so 4294967295 is
  // refused, even with null.
  EXPECT_EQ(Run(R"js(
    const huge = device.createTlas({maxInstances: 4294967295});
    huge.setInstance(40, {blas, transform: tf(1)});
    huge.setInstance(40, {blas, transform: tf(2)});
    build([huge]);
    const slots = rtSlots(huge);
    return [huge.maxInstances, slots.slice(0, 4), slots.slice(-16),
            show(() => huge.setInstance(4294967295, null))].join(" | ");
  )js"),
            "4294967295 | 41:  | -, b1 c0 m255 t2 | "
            "RangeError: instance index 4294967295 >= maxInstances 4294967295");
}

}  // namespace
}  // namespace kestrine::ray_tracing
