// Pass records on the Null back end: selection, target checks, lookups, begins, bundle finishes,
// record lengths and id ranges, as rows of (records, the errors they post).
#include <gtest/gtest.h>

#include "host/src/wire/opcodes.h"
#include "host/src/wire/testing/wire_fixture.h"

namespace zantrel_host::wire {
namespace {

using namespace testing;  // NOLINT: ids and record helpers of the fixture

// Ids the client picks for the passes it begins. The rows reuse them freely, because ending a pass
// empties its slot again.
constexpr uint32_t kPass = 40;
constexpr uint32_t kCompute = 41;
// All-ones word for an absent value. In the timestamp words of a begin record 0 would be a usable
// query index, so absence needs a value of its own.
constexpr uint32_t kNone = 0xffffffff;

// BEGIN_RP with `colors` attachments of the given view words (clear to black, store).
std::vector<uint32_t> BeginRenderPass(uint32_t pass, uint32_t encoder,
                                      std::vector<uint32_t> color_views, uint32_t occlusion = 0,
                                      std::array<uint32_t, 3> timestamps = {0, kNone, kNone}) {
  // Word 0 is held open for the header, which carries the record length and so can only be written
  // once the attachments are in. The colour count sits at index 3, where the overrun test
  // overwrites it.
  std::vector<uint32_t> words{0, pass, encoder, static_cast<uint32_t>(color_views.size()), 0};
  for (const uint32_t view : color_views) {
    // Nine words per colour attachment. A view id of 0 still takes all nine and stands for an
    // empty colour slot.
    words.insert(words.end(), {view, 0, 2, 1, kNone, 0, 0, 0, 0});
  }
  // The depth-stencil block is present even when unused, so the words after it keep a fixed
  // distance from the last colour attachment.
  words.insert(words.end(), 9, 0);  // no depth-stencil attachment
  words.push_back(occlusion);
  words.insert(words.end(), timestamps.begin(), timestamps.end());
  // The length counts the header itself: with one colour attachment it is 5 + 9 + 9 + 1 + 3 = 27.
  words[0] = Header(kOpBeginRenderPass, static_cast<uint32_t>(words.size()));
  return words;
}

// The last three payload words are the timestamp writes, a query set id and two indices, here all
// absent. With the header the record is 6 words long.
std::vector<uint32_t> BeginComputePass(uint32_t pass, uint32_t encoder) {
  return Record(kOpBeginComputePass, {pass, encoder, 0, kNone, kNone});
}

std::vector<uint32_t> Draw() { return Record(kOpDraw, {3, 1, 0, 0}); }

// Run is the shared path of these tests: records go in together, and the errors come back in the
// order their records were written.
class WireDispatchTest : public WireFixture {
 protected:
  // Writes the records, flushes, and returns the errors posted.
  std::vector<std::string> Run(std::vector<std::vector<uint32_t>> records) {
    // All records are put before the single flush, so a failing record is followed by others in
    // the same batch and the test sees whether those still take effect.
    for (const auto& record : records) Put(record);
    Flush();
    return Errors();
  }
};

// Errors are compared as a whole list, so a record that succeeds must add nothing and an
// unexpected extra message fails the row as much as a missing one.
struct Row {
  const char* name;
  std::vector<std::vector<uint32_t>> records;
  std::vector<std::string> errors;
};

TEST_F(WireDispatchTest, Rows) {
  // Several rows pin down the order of checks. Setting the sampler as pipeline after the pass has
  // ended reports "19 is not a pipeline", so the id is looked up before the target. A begin with
  // both a bad timestamp set and a bad occlusion set reports only the timestamp one, and the
  // record after it, with only the occlusion set wrong, gets the other message. A begin says
  // "finished encoder" for whatever id does not hold a command encoder, be it a command buffer or
  // a bind group.
  const Row rows[] = {
      {"unknown ops; the records after them still run",
       {Record(69, {}), Record(19, {}), Record(100, {1, 2}), {Header(0, 1)}, Record(37, {50}),
        Record(kOpPopScope, {1})},
       {"wire: unknown op 69 (len 1)", "wire: unknown op 19 (len 1)",
        "wire: unknown op 100 (len 3)", "wire: unknown op 0 (len 1)",
        "wire: unknown op 37 (len 2)"}},
      {"a render pass takes draws until it ends",
       {BeginRenderPass(kPass, kEncoderId, {kViewId}), Record(kOpSetPipeline, {kRenderPipelineId}),
        Record(kOpSetBindGroup, {0, kBindGroupId, 1, 256}), Draw(), Record(kOpEndPass, {}),
        Draw()},
       {"wire: no render pass"}},
      {"pipelines of the wrong kind, and ids without one",
       {BeginRenderPass(kPass, kEncoderId, {kViewId}),
        Record(kOpSetPipeline, {kComputePipelineId}), Record(kOpSetPipeline, {kSamplerId}),
        Record(kOpSetPipeline, {999}), Record(kOpDispatch, {1, 1, 1}), Record(kOpEndPass, {})},
       {"wire: setPipeline outside a matching pass", "wire: 19 is not a pipeline",
        "wire: 999 is not a pipeline", "wire: no compute pass"}},
      {"a bundle encoder takes draws and pipelines but no pass state",
       {Record(kOpSelect, {kBundleEncoderId}), Record(kOpSetPipeline, {kRenderPipelineId}),
        Record(kOpSetBindGroup, {0, kBindGroupId, 1, 0}), Record(kOpSetVertexBuffer, {0, kBufferId, 0, 0}),
        Record(kOpSetIndexBuffer, {kBufferId, 2, 0, kNone}), Draw(),
        Record(kOpDrawIndexed, {3, 1, 0, 0xffffffff, 0}), Record(kOpDrawIndirect, {kBufferId, 0}),
        Record(kOpViewport, {0, 0, 0, 0, 0, 0}), Record(kOpScissor, {0, 0, 1, 1}),
        Record(kOpBlend, {0, 0, 0, 0}), Record(kOpStencil, {1}),
        Record(kOpExecuteBundles, {1, kBundleId}), Record(kOpEndPass, {})},
       {"wire: no render pass", "wire: no render pass", "wire: no render pass",
        "wire: no render pass", "wire: no render pass", "wire: end() without a pass"}},
      {"a compute pass dispatches",
       {BeginComputePass(kCompute, kEncoderId), Record(kOpSetPipeline, {kComputePipelineId}),
        Record(kOpSetBindGroup, {0, kBindGroupId, 1, 0}), Record(kOpDispatch, {1, 1, 1}),
        Record(kOpDispatchIndirect, {kBufferId, 0}), Draw(),
        Record(kOpSetPipeline, {kRenderPipelineId}), Record(kOpEndPass, {}),
        Record(kOpDispatch, {1, 1, 1})},
       {"wire: no render pass", "wire: setPipeline outside a matching pass",
        "wire: no compute pass"}},
      {"lookups name the id",
       {BeginRenderPass(kPass, kEncoderId, {kViewId}), Record(kOpSetBindGroup, {0, kBufferId, 0}),
        Record(kOpSetVertexBuffer, {0, kViewId, 0, 0}), Record(kOpSetIndexBuffer, {0, 1, 0, 0}),
        Record(kOpDrawIndexedIndirect, {kBindGroupId, 0}),
        Record(kOpExecuteBundles, {2, kBundleId, kBundleEncoderId}), Record(kOpEndPass, {})},
       {"wire: 16 is not a GPUBindGroup", "wire: 18 is not a live GPUBuffer",
        "wire: 0 is not a live GPUBuffer", "wire: 22 is not a live GPUBuffer",
        "wire: executeBundles: 28 is not a GPURenderBundle"}},
      {"no target at all",
       {Record(kOpSelect, {0}), Record(kOpSetBindGroup, {0, 0, 0}),
        Record(kOpSetPipeline, {kRenderPipelineId}), Record(kOpEndPass, {})},
       {"wire: setBindGroup outside a pass", "wire: setPipeline outside a matching pass",
        "wire: end() without a pass"}},
      {"begins check the encoder and the attachments",
       {BeginRenderPass(kPass, kCommandBufferId, {kViewId}),
        BeginComputePass(kCompute, kBindGroupId),
        BeginRenderPass(kPass, kEncoderId, {kTextureId}),
        BeginRenderPass(kPass, kEncoderId, {kViewId}, kBufferId, {kSamplerId, 0, 1}),
        BeginRenderPass(kPass, kEncoderId, {kViewId}, kBufferId)},
       {"wire: beginRenderPass on a finished encoder",
        "wire: beginComputePass on a finished encoder", "wire: 17 is not a live GPUTextureView",
        "wire: timestampWrites.querySet 19 is not a GPUQuerySet",
        "wire: occlusionQuerySet 16 is not a GPUQuerySet"}},
      {"an empty colour slot and an occlusion query set begin a pass",
       {BeginRenderPass(kPass, kEncoderId, {0, kViewId}, kQuerySetId), Draw(),
        Record(kOpEndPass, {})},
       {}},
      {"bundle finishes",
       {Record(kOpBundleFinish, {5000, 45}), Record(kOpBundleFinish, {kSamplerId, 45}),
        Record(kOpBundleFinish, {kBundleEncoderId, 45}),
        BeginRenderPass(kPass, kEncoderId, {kViewId}), Record(kOpExecuteBundles, {2, 45, kBundleId}),
        Record(kOpEndPass, {}), Record(kOpSetPipeline, {kSamplerId})},
       {"wire: finish of unknown bundle encoder", "wire: 19 is not a GPURenderBundleEncoder",
        "wire: 19 is not a pipeline"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row starts from a fresh build, because rows use up fixture objects: the bundle row
    // empties the slots of the bundle encoder and the sampler.
    Build({{"ZANTREL_WIRE_PIPES", "0"}});
    EXPECT_EQ(Run(row.records), row.errors);
  }
}

// Ending a pass empties its slot but leaves the pass selected, so later draws find an empty target
// and post "no render pass". A finish empties the source slot whatever it held: the bundle encoder
// becomes the bundle in 45, while the sampler is dropped with an error and 46 stays empty.
TEST_F(WireDispatchTest, EndAndFinishLeaveTheirSlotsEmpty) {
  Run({BeginRenderPass(kPass, kEncoderId, {kViewId}), Record(kOpEndPass, {}),
       Record(kOpBundleFinish, {kBundleEncoderId, 45}), Record(kOpBundleFinish, {kSamplerId, 46})});
  EXPECT_TRUE(std::holds_alternative<std::monostate>(wire_->Slot(kPass)));
  EXPECT_EQ(wire_->selected_pass(), kPass);
  EXPECT_TRUE(std::holds_alternative<std::monostate>(wire_->Slot(kBundleEncoderId)));
  EXPECT_TRUE(std::holds_alternative<zplatform::gpu::RenderBundleHandle>(wire_->Slot(45)));
  EXPECT_TRUE(std::holds_alternative<std::monostate>(wire_->Slot(kSamplerId)));
  EXPECT_TRUE(std::holds_alternative<std::monostate>(wire_->Slot(46)));
}

TEST_F(WireDispatchTest, APassOnAFinishedEncoderNeverReachesTheImplementation) {
  // Finishing empties the encoder's slot (the finish record does the same), so the begin fails
  // in the wire: this build's implementation deadlocks when a pass begins on a finished encoder.
  auto* encoder = std::get_if<zplatform::gpu::CommandEncoderHandle>(&wire_->Slot(kEncoderId));
  ASSERT_NE(encoder, nullptr);
  // The encoder is finished directly through the API, past the wire, which is why its slot has to
  // be emptied by hand on the next line.
  zplatform::gpu::CommandBufferHandle commands(wgpuCommandEncoderFinish(encoder->get(), nullptr));
  wire_->SetSlot(kEncoderId, std::monostate());
  EXPECT_EQ(Run({BeginRenderPass(kPass, kEncoderId, {kViewId})}),
            std::vector<std::string>{"wire: beginRenderPass on a finished encoder"});
}

// The number in each message is the op, and the length is the one in the header, counting the
// header word. A draw with two of its four payload words reports op 7 and length 3.
TEST_F(WireDispatchTest, RecordsShorterThanTheirCountsOverrun) {
  // The counts of 0xffffffff guard against 32-bit wraparound. A bind group record needs 4 words
  // plus its offsets, and 4 + 0xffffffff wraps to 3, which would pass against a length of 4. For
  // executeBundles 2 + 0xffffffff wraps to 1, below its length of 2.
  const Row rows[] = {
      {"fixed payloads",
       {Record(kOpDraw, {3, 1}), Record(kOpSelect, {}), Record(kOpViewport, {0, 0, 0}),
        Record(kOpDrawIndexed, {1, 1, 1, 1}), Record(kOpPushScope, {}), Record(kOpPopScope, {}),
        Record(kOpBeginComputePass, {kCompute, kEncoderId, 0, kNone}),
        Record(kOpBundleFinish, {kBundleEncoderId})},
       {"wire: record 7 overruns its length 3", "wire: record 2 overruns its length 1",
        "wire: record 9 overruns its length 4", "wire: record 8 overruns its length 5",
        "wire: record 54 overruns its length 1", "wire: record 55 overruns its length 1",
        "wire: record 22 overruns its length 5", "wire: record 27 overruns its length 2"}},
      {"counts beyond the record",
       {Record(kOpSetBindGroup, {0, kBindGroupId, 2, 0}),
        Record(kOpSetBindGroup, {0, kBindGroupId, 0xffffffff}),
        Record(kOpExecuteBundles, {3, kBundleId, kBundleId}),
        Record(kOpExecuteBundles, {0xffffffff})},
       {"wire: record 4 overruns its length 5", "wire: record 4 overruns its length 4",
        "wire: record 18 overruns its length 4", "wire: record 18 overruns its length 2"}},
  };
  // No rebuild between rows here: both run on the same wire, and the begins below still use its
  // encoder.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(Run(row.records), row.errors);
  }
  // Colour attachments counted beyond the record, by one and by 2^32 - 1.
  std::vector<uint32_t> begin = BeginRenderPass(kPass, kEncoderId, {kViewId});
  // Two attachments would need 5 + 18 + 13 = 36 words, but the record has 27.
  begin[3] = 2;
  std::vector<uint32_t> huge = BeginRenderPass(kPass, kEncoderId, {kViewId});
  // In 32 bits 18 + 9 * 0xffffffff wraps to 9, which would seem to fit in 27 words, so the size
  // must be checked without wrapping.
  huge[3] = 0xffffffff;
  EXPECT_EQ(Run({begin, huge}), (std::vector<std::string>{"wire: record 21 overruns its length 27",
                                                          "wire: record 21 overruns its length 27"}));
}

// The record is 4 + 20 = 24 words long. The pop scope behind it checks that reading resumes at the
// right word; stopping short would take one of the offsets for a header.
TEST_F(WireDispatchTest, SetBindGroupSpansAllItsOffsets) {
  std::vector<uint32_t> twenty{0, 0, kBindGroupId, 20};
  for (uint32_t i = 0; i < 20; ++i) twenty.push_back(1000 + i);
  twenty[0] = Header(kOpSetBindGroup, static_cast<uint32_t>(twenty.size()));
  EXPECT_EQ(Run({BeginRenderPass(kPass, kEncoderId, {kViewId}), twenty,
                 Record(kOpPopScope, {9})}),
            std::vector<std::string>{});
}

TEST_F(WireDispatchTest, IdsFromTwoToTheTwentyOnAreRefusedBeforeAnythingIsCreated) {
  // Taken before the run so that the table can be shown not to grow for a refused id.
  const size_t table = wire_->id_table_size();
  EXPECT_EQ(Run({BeginRenderPass(0xffffffff, kEncoderId, {kViewId}),
                 BeginComputePass(1u << 20, kEncoderId),
                 Record(kOpBundleFinish, {kBundleEncoderId, 0x80000000u})}),
            (std::vector<std::string>{"wire: client id 4294967295 out of range",
                                      "wire: client id 1048576 out of range",
                                      "wire: client id 2147483648 out of range"}));
  EXPECT_EQ(wire_->id_table_size(), table);
  // The refused finish left its encoder in place, unlike a finish that fails on the kind of its
  // source, so the range check on the new id comes before the source slot is emptied.
  EXPECT_TRUE(std::holds_alternative<zplatform::gpu::RenderBundleEncoderHandle>(
      wire_->Slot(kBundleEncoderId)));
  // 1048575 is the largest id accepted. Storing it grows the table to exactly 1048576 entries, one
  // more than the id.
  EXPECT_TRUE(Run({BeginComputePass((1u << 20) - 1, kEncoderId)}).empty());
  EXPECT_EQ(wire_->id_table_size(), 1u << 20);
}

}  // namespace
}  // namespace zantrel_host::wire
