// The page's ray-query objects in the in-process page against a real wire on Dawn's Null back
// end: the instance words a TLAS keeps, the BUILD_AS record a build writes, the errors that keep
// a record out of the ring, and the host's report of this build.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/src/wire/messages.h"
#include "host/src/wire/opcodes.h"
#include "host/src/wire/testing/page_test_fixture.h"

namespace zantrel_host::wire::testing {
namespace {

// Exercises the page's acceleration structure objects in an in-process page and compares what they
// keep and send with the expected words. The fixture creates one BLAS, one TLAS and two input
// buffers as page globals, then discards the records this caused, so each test sees only its own.
// Tests act through Run() and read page state through Eval(); the build tests also look at the
// records that reached the host. Instance data first lives in the TLAS's own arrays and is copied
// into a record only by a build.
constexpr uint32_t kNone = 0xffffffff;

class BuildAsPageTest : public PageTest {
 protected:
  void SetUp() override {
    Start(WithDevice());
    GetDevice();
    // Stored on globalThis so that later Run() and Eval() calls can reach them. m(x) is a 12-float
    // transform with x at element 3 and zeros elsewhere, so one number is enough to recognise an
    // instance's transform.
    Run(R"(
      globalThis.vb = device.createBuffer({ size: 256, usage: GPUBufferUsage.BLAS_INPUT });
      globalThis.ib = device.createBuffer({ size: 256, usage: GPUBufferUsage.BLAS_INPUT });
      globalThis.blas = device.createBlas({ geometries: [{ vertexFormat: "float32x3",
                                                          maxVertexCount: 3 }] });
      globalThis.tlas = device.createTlas({ maxInstances: 4 });
      globalThis.m = (x) => Float32Array.from({ length: 12 }, (_, i) => (i === 3 ? x : 0));
      __zwire.flush();
    )");
    // Works only after the flush above, which sends the setup records so that they can be
    // forgotten here.
    page_->ClearSeen();
  }

  std::string Words(const std::string& expression) {
    return Eval("Array.from(" + expression + ").join(',')");
  }
};

// An instance takes 15 words: BLAS id, custom data, mask and 12 transform floats. Instance i
// starts at word 15 * i, so instance 1 has its header at 16 and 17 after the id, and its floats at
// 18 to 29.
TEST_F(BuildAsPageTest, TheTlasKeepsItsInstancesInTheWireLayout) {
  Run(R"(
    tlas.setInstance(0, { blas, transform: m(1), customData: 5, mask: 0x1f3 });
    tlas.setInstance(1, { blas, transform: m(2) });
    tlas.setInstance(3, { blas, transform: m(4) });
    tlas.setInstance(3, null);
    // Only instances that are set take new transforms: 2 is empty.
    tlas.setInstanceTransforms(1, Float32Array.from({ length: 24 }, (_, i) => 10 + i));
  )");
  // Still 4 although slot 3 was cleared again: clearing an instance does not shrink the used
  // range.
  EXPECT_EQ(Eval("tlas._used"), "4");
  // Only the low eight bits of the mask are kept, so 0x1f3 becomes 0xf3. Word 6 is element 3 of
  // the transform, 1 from m(1).
  EXPECT_EQ(Eval("[tlas._u[0], tlas._u[1], tlas._u[2], tlas._f[6]].join(',')"),
            Eval("[blas._id, 5, 0xf3, 1].join(',')"));
  // Omitted custom data and mask become 0 and 255. The 24 floats span instances 1 and 2: instance
  // 1 takes 10 to 21, and the rest is dropped because 2 is empty.
  EXPECT_EQ(Eval("[tlas._u[16], tlas._u[17], tlas._f[18], tlas._f[18 + 11]].join(',')"), "0,255,10,21");
  EXPECT_EQ(Eval("[tlas._u[30], tlas._f[33]].join(',')"), "0,0");  // 2 was never set
  EXPECT_EQ(Eval("[tlas._u[45], tlas._f[45 + 6]].join(',')"), "0,4");  // cleared, words kept
  EXPECT_EQ(Eval("tlas._blas[3] === undefined && tlas._blas[1] === blas"), "true");

  struct Row {
    const char* call;
    const char* error;
  };
  // The boundary cases: index 4 is the first one out of range, a bad index is refused even when
  // clearing, and two transforms starting at 3 would need a fifth slot.
  const Row rows[] = {
      {"tlas.setInstance(4, { blas, transform: m(0) })", "RangeError: instance index 4 >= maxInstances 4"},
      {"tlas.setInstance(-1, null)", "RangeError: instance index -1 >= maxInstances 4"},
      {"tlas.setInstance(0, { blas: tlas, transform: m(0) })", "TypeError: instance.blas is not a GPUBlas"},
      {"tlas.setInstance(0, { blas, transform: [1, 2] })",
       "TypeError: instance.transform must be a Float32Array(12)"},
      {"tlas.setInstanceTransforms(3, new Float32Array(24))",
       "RangeError: first + transforms.length / 12 > maxInstances"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.call);
    EXPECT_EQ(Eval(std::string("(() => { try { ") + row.call + "; return 'no error'; } catch (e) { return String(e); } })()"),
              row.error);
  }
  // Unlike clearing one slot, clear() also zeroes words left behind, such as the transform of slot
  // 3.
  Run("tlas.clear();");
  EXPECT_EQ(Eval("tlas._used + ',' + tlas._u.some((w) => w !== 0)"), "0,false");
}

TEST_F(BuildAsPageTest, ABuildWritesOneRecordAndTheHostReportsThisBuild) {
  Run(R"(
    tlas.setInstance(0, { blas, transform: m(1), customData: 9 });
    tlas.setInstance(1, { blas, transform: m(2) });
    globalThis.enc = device.createCommandEncoder();
    enc.buildAccelerationStructures(
        [{ blas, geometries: [{ vertexBuffer: vb }, { vertexBuffer: vb, indexBuffer: ib,
                                                     vertexCount: 3, indexCount: 3 }] }],
        [tlas]);
    __zwire.flush();
  )");
  const auto records = Payloads(kOpBuildAs);
  ASSERT_EQ(records.size(), 1u);
  const std::vector<uint32_t>& w = records[0];
  // Reads the id the page gave the object, so the expected record does not depend on how ids are
  // handed out.
  const auto id = [&](const char* name) { return static_cast<uint32_t>(std::stoul(Eval(std::string(name) + "._id"))); };
  const uint32_t vb = id("vb"), ib = id("ib"), blas = id("blas"), tlas = id("tlas");
  // The encoder id, the two list counts, then the BLAS id with its 2 geometries of nine words
  // each. Omitted vertex and index counts are sent as kNone, while a missing index buffer is 0.
  // The 12 is the size of one float32x3 vertex, which the call left out. The last row is the TLAS
  // id and its 2 instances.
  std::vector<uint32_t> expected = {id("enc"), 1, 1, blas, 2,
                                    vb, 0, 12, kNone, 0, kNone, kNone, 0, 0,
                                    vb, 0, 12, 3, ib, kNone, 3, 0, 0,
                                    tlas, 2};
  // The instance words follow: 2 instances * 15 words = 30.
  ASSERT_EQ(w.size(), expected.size() + 30);
  EXPECT_EQ(std::vector<uint32_t>(w.begin(), w.begin() + expected.size()), expected);
  EXPECT_EQ(w[expected.size()], blas);
  EXPECT_EQ(w[expected.size() + 1], 9u);
  EXPECT_EQ(w[expected.size() + 2], 0xffu);
  // The device has no acceleration structures: every check passed, then the build is reported.
  EXPECT_EQ(HostErrors(), std::vector<std::string>{std::string(msg::kAccelerationStructuresUnsupported)});
  EXPECT_EQ(page_->wire().as_build_stats().builds, 1u);
}

TEST_F(BuildAsPageTest, AFailedBuildLeavesTheRingPositionWhereItWas) {
  struct Row {
    const char* build;
    const char* error;
  };
  // The second row has a valid BLAS entry and fails only at the TLAS list, so it covers an error
  // found after part of the input was accepted.
  const Row rows[] = {
      {"enc.buildAccelerationStructures([{ blas: tlas, geometries: [] }])",
       "TypeError: buildAccelerationStructures: blas is not a GPUBlas"},
      {"enc.buildAccelerationStructures([{ blas, geometries: [{ vertexBuffer: vb }] }], [blas])",
       "TypeError: buildAccelerationStructures: not a GPUTlas"},
  };
  // The encoder is created and flushed first, so its own record cannot move the position compared
  // below.
  Run("globalThis.enc = device.createCommandEncoder(); __zwire.flush();");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.build);
    const std::string before = Eval("__t.P");
    EXPECT_EQ(Eval(std::string("(() => { try { ") + row.build + "; return 'no error'; } catch (e) { return String(e); } })()"),
              row.error);
    EXPECT_EQ(Eval("__t.P"), before);
  }
  // Flushing afterwards would expose a partly written build that the position alone had not shown.
  Run("__zwire.flush();");
  EXPECT_TRUE(page_->RecordsOf(kOpBuildAs).empty());
}

}  // namespace
}  // namespace zantrel_host::wire::testing
