// What a build hands the back end, as the recording back end receives it: BLAS entries with
// their triangle geometries (sizes from the BLAS with the build's counts, buffers, offsets and
// the optional members' rules), TLAS packages (used slots, empty ones in place, a TLAS listed
// twice, a cleared TLAS), and the conversion of the build's arguments.
#include <gtest/gtest.h>

#include <string>

#include "kestrine/ray_tracing_script_fixture.h"

namespace kestrine::ray_tracing {
namespace {

// The script helpers are stored on globalThis because each Run has its own local scope, and the
// tests use them from later Run calls.
class RayTracingBuildTest : public testing::RayTracingScriptTest {
 protected:
  void SetUp() override {
    RayTracingScriptTest::SetUp();
    // A fatal assertion in the base SetUp returns only from that function, so without this check
    // the script below would run on a half-made fixture.
    if (HasFatalFailure()) return;
    // Buffers are named through rtName so that the recorded JSON shows 'vb', 'ib' or 'tb' where a
    // handle was passed. Reading rtCalls also empties the record, so `built` can be used once per
    // build, and the last rtCalls here drops whatever the setup caused.
    ASSERT_EQ(Run(R"js(
      const buffer = (label) =>
          rtName(device.createBuffer({label, size: 256, usage: GPUBufferUsage.VERTEX}));
      globalThis.vb = buffer('vb');
      globalThis.ib = buffer('ib');
      globalThis.tb = buffer('tb');
      globalThis.show = (f) => {
        try { return String(f()); } catch (e) { return `${e.constructor.name}: ${e.message}`; }
      };
      // The last build's BLAS entries or TLAS packages, as JSON.
      globalThis.built = (part) => {
        const calls = rtCalls();
        return JSON.stringify(calls[calls.length - 1][part]);
      };
      rtCalls();
      return "ok";
    )js"),
              "ok");
  }
};

// Each geometry covers a different mix of given and absent members. The first takes vertex count 9
// although the BLAS was created with 3, and keeps index count 6 because the build gives none. The
// second keeps vertex count 4 and gains index count 4 without an index format. The third has no
// matching size, so its vertex count is 0, and its offset 64 is passed on without a transform
// buffer. Members left unset do not appear in the JSON at all, which is how absent is told from 0.
TEST_F(RayTracingBuildTest, TriangleGeometriesTakeTheBlasSizesAndTheBuildsCounts) {
  EXPECT_EQ(Run(R"js(
    const blas = device.createBlas({geometries: [
      {maxVertexCount: 3, indexFormat: 'uint16', maxIndexCount: 6},
      {maxVertexCount: 4, vertexFormat: 'unorm8x4-bgra', flags: 2},
    ]});
    rtBuild([{blas, geometries: [
      // An index buffer without firstIndex starts at index 0.
      {vertexBuffer: vb, indexBuffer: ib, vertexCount: 9},
      // firstIndex without an index buffer is passed on; a transform buffer without an
      // offset has offset 0; an index count where the BLAS has none.
      {vertexBuffer: vb, firstIndex: 5, transformBuffer: tb, vertexStride: 16, firstVertex: 2,
       indexCount: 4},
      // Past the BLAS's sizes: float32x3, no flags, the build's own counts.
      {vertexBuffer: vb, transformBufferOffset: 64, indexCount: 3},
    ]}], []);
    return built('blas');
  )js"),
            R"([{"id":1,"geometries":[)"
            R"({"size":{"vertexFormat":"float32x3","vertexCount":9,"indexFormat":"uint16",)"
            R"("indexCount":6,"flags":1},"vertexBuffer":"vb","indexBuffer":"ib","firstVertex":0,)"
            R"("vertexStride":12,"firstIndex":0},)"
            R"({"size":{"vertexFormat":"unorm8x4-bgra","vertexCount":4,"indexCount":4,"flags":2},)"
            R"("vertexBuffer":"vb","transformBuffer":"tb","firstVertex":2,"vertexStride":16,)"
            R"("firstIndex":5,"transformBufferOffset":0},)"
            R"({"size":{"vertexFormat":"float32x3","vertexCount":0,"indexCount":3,"flags":0},)"
            R"("vertexBuffer":"vb","firstVertex":0,"vertexStride":12,)"
            R"("transformBufferOffset":64}]}])");
}

// Ids follow creation, so `a` is 1 and `b` is 2, while the build lists b, a, b. The output must
// therefore start with "2:" and nothing after it, then 1 with the single geometry supplied and
// count 3 from its first size; its second size goes unused. The last entry names `b` again and is
// kept separate, with its own count 1 because that BLAS has no sizes.
TEST_F(RayTracingBuildTest, EntriesKeepTheirOrderAndFewerGeometriesThanSizesAreFine) {
  EXPECT_EQ(Run(R"js(
    const a = device.createBlas({geometries: [{maxVertexCount: 3}, {maxVertexCount: 6}]});
    const b = device.createBlas({geometries: []});
    rtBuild([{blas: b, geometries: []}, {blas: a, geometries: [{vertexBuffer: ib}]},
             {blas: b, geometries: [{vertexBuffer: vb, vertexCount: 1}]}], []);
    return JSON.parse(built('blas')).map((e) =>
        `${e.id}:` + e.geometries.map((g) => `${g.vertexBuffer}/${g.size.vertexCount}`).join())
        .join(' ');
  )js"),
            "2: 1:ib/3 2:vb/1");
}

// Ids come from one counter for both kinds: the BLAS is 1, `scene` 2 and `cleared` 3. Slot 1 is
// filled and then emptied, so it shows as null between slots 0 and 2, and the used count stays 3
// out of 8 possible. Slot 3 of `cleared` had raised its count, and clear() brings it back to 0,
// giving an empty package that is still listed. The second `scene` must equal the first, which
// also needs two borrows of the same slots to coexist.
TEST_F(RayTracingBuildTest, TlasPackagesHoldTheUsedSlotsWithEmptyOnesInPlace) {
  EXPECT_EQ(Run(R"js(
    const blas = device.createBlas({geometries: []});
    const scene = device.createTlas({maxInstances: 8});
    const cleared = device.createTlas({maxInstances: 8});
    scene.setInstance(0, {blas, transform: tf(1), customData: 7, mask: 0x0F});
    scene.setInstance(1, {blas, transform: tf(2)});
    scene.setInstance(2, {blas, transform: tf(3, 9)});
    scene.setInstance(1, null);
    cleared.setInstance(3, {blas, transform: tf(1)});
    cleared.clear();
    rtBuild([], [scene, cleared, scene]);
    return built('tlas');
  )js"),
            R"([{"id":2,"instances":[)"
            R"({"blas":1,"transform":[1,1,1,1,1,1,1,1,1,1,1,1],)"
            R"("customData":7,"mask":15},null,)"
            R"({"blas":1,"transform":[9,3,3,3,3,3,3,3,3,3,3,3],)"
            R"("customData":0,"mask":255}],"lowest":3},)"
            R"({"id":3,"instances":[],"lowest":0},)"
            R"({"id":2,"instances":[)"
            R"({"blas":1,"transform":[1,1,1,1,1,1,1,1,1,1,1,1],)"
            R"("customData":7,"mask":15},null,)"
            R"({"blas":1,"transform":[9,3,3,3,3,3,3,3,3,3,3,3],)"
            R"("customData":0,"mask":255}],"lowest":3}])");
}

TEST_F(RayTracingBuildTest, BuildArgumentsConvertAsSequences) {
  // Error contexts nest from the inside out: the member's dictionary, then its index in
  // 'geometries', then the index of the entry in argument 0.
  const std::string geometry_context =
      "('geometries' of 'GPUBlasBuildEntry' (Argument 0, index 0), index 0)";
  // Every call goes through `show`, so a throw becomes text and the remaining calls still run. The
  // generator shows that any iterable is accepted, not just arrays. A null indexBuffer is refused,
  // unlike an absent one. In [tlas, blas] the first element converts and the error names index 1.
  // The closing counts "0/0,0/2" prove that only the first two calls reached the back end: a
  // failed conversion builds nothing, not even the valid part.
  EXPECT_EQ(Run(R"js(
    const blas = device.createBlas({geometries: []});
    const tlas = device.createTlas({maxInstances: 1});
    rtCalls();
    const results = [
      show(() => rtBuild([], [])),
      show(() => rtBuild([], (function* () { yield tlas; yield tlas; })())),
      show(() => rtBuild(undefined, [])),
      show(() => rtBuild([{}], [])),
      show(() => rtBuild([{blas: tlas, geometries: []}], [])),
      show(() => rtBuild([{blas, geometries: [{}]}], [])),
      show(() => rtBuild([{blas, geometries: [{vertexBuffer: vb, indexBuffer: null}]}], [])),
      show(() => rtBuild([], [tlas, blas])),
      show(() => rtBuild([], 5)),
    ];
    const builds = rtCalls().map((c) => `${c.blas.length}/${c.tlas.length}`);
    return [...results, builds.join()].join(" | ");
  )js"),
            "undefined | undefined | "
            "TypeError: Failed to execute 'call' on 'GPUCommandEncoder': Argument 0 can not be "
            "converted to a sequence | "
            "TypeError: Failed to execute 'call' on 'GPUCommandEncoder': 'blas' of "
            "'GPUBlasBuildEntry' (Argument 0, index 0) can not be converted to a GPUBlas | "
            "TypeError: Failed to execute 'call' on 'GPUCommandEncoder': 'blas' of "
            "'GPUBlasBuildEntry' (Argument 0, index 0) can not be converted to a GPUBlas | "
            "TypeError: Failed to execute 'call' on 'GPUCommandEncoder': 'vertexBuffer' of "
            "'GPUBlasTriangleGeometry' " + geometry_context +
                " can not be converted to a GPUBuffer | "
                "TypeError: Failed to execute 'call' on 'GPUCommandEncoder': 'indexBuffer' of "
                "'GPUBlasTriangleGeometry' " + geometry_context +
                " can not be converted to a GPUBuffer | "
                "TypeError: Failed to execute 'call' on 'GPUCommandEncoder': Argument 1, index 1 "
                "can not be converted to a GPUTlas | "
                "TypeError: Failed to execute 'call' on 'GPUCommandEncoder': Argument 1 can not "
                "be converted to a sequence | "
                "0/0,0/2");
}

}  // namespace
}  // namespace kestrine::ray_tracing
