// Copies, clears, buffer writes, the write batch and submits on the Null back end: what each
// record reports, which writes the batch takes, and when the batch reaches the queue.
#include <gtest/gtest.h>

#include <string>

#include "host/src/wire/testing/data_records.h"
#include "host/src/wire/testing/wire_fixture.h"

namespace zantrel_host::wire {
namespace {

using namespace testing;  // NOLINT: ids and record helpers of the fixture

// As the size in a clearBuffer record, it clears from the offset up to the buffer's end.
constexpr uint32_t kToTheEnd = 0xffffffff;
// Buffers made by CREATE records, so that the wire knows their size, usage and mapping.
constexpr uint32_t kDst = 40;        // 256 bytes, COPY_DST | COPY_SRC
constexpr uint32_t kNoCopyDst = 41;  // 256 bytes, COPY_SRC
constexpr uint32_t kMapped = 42;     // 256 bytes, MAP_WRITE | COPY_SRC, mapped at creation
constexpr uint32_t kOther = 43;      // 256 bytes, COPY_DST

class WireDataTest : public WireFixture {
 protected:
  // Tests without rows use this wire, which batches writes of up to 64 bytes. The tests with rows
  // call Build again for each row, so that no state or count carries over from one row to the
  // next.
  void SetUp() override {
    WireFixture::SetUp();
    Build({{"ZANTREL_WIRE_PIPES", "0"}, {"ZANTREL_WIRE_WBATCH", "64"}});
    // The ids are bound in the wire just built, so each Build in these tests is followed by
    // MakeBuffers.
    MakeBuffers();
  }

  void MakeBuffers() {
    // The usages are WebGPU's bits, MAP_WRITE 2, COPY_SRC 4 and COPY_DST 8: 12 is 8 | 4, and 6 is
    // 2 | 4.
    Put(JsonRecord(kOpCreate, 1, kDst, R"({"size": 256, "usage": 12})"));
    Put(JsonRecord(kOpCreate, 1, kNoCopyDst, R"({"size": 256, "usage": 4})"));
    Put(JsonRecord(kOpCreate, 1, kMapped,
                   R"({"size": 256, "usage": 6, "mappedAtCreation": true})"));
    Put(JsonRecord(kOpCreate, 1, kOther, R"({"size": 256, "usage": 8})"));
    Flush();
    // A fatal assertion returns from this helper only. A failure during SetUp keeps the test body
    // from running, but one after a later Build does not stop the row that called it.
    ASSERT_TRUE(Errors().empty());
  }

  // Puts all records into one flush and hands back the errors since the last call, those of the
  // implementation included. A test that expects an empty list here therefore also expects the
  // implementation to accept the records.
  std::vector<std::string> Run(std::vector<std::vector<uint32_t>> records) {
    for (const auto& record : records) Put(record);
    Flush();
    return Errors();
  }

  // The errors of the wire's own checks (those of the implementation vary with its version).
  std::vector<std::string> WireErrors(std::vector<std::vector<uint32_t>> records) {
    std::vector<std::string> out;
    for (std::string& error : Run(std::move(records))) {
      if (error.starts_with("wire: ")) out.push_back(std::move(error));
    }
    return out;
  }
};

// The errors are the full list in record order, at most one for each record.
struct ErrorRow {
  const char* name;
  std::vector<std::vector<uint32_t>> records;
  std::vector<std::string> errors;
};

// A record stops at its first failed check, so a record with two wrong ids shows which is looked
// up first: the copy from 17 to 18 reports 17 alone. The lengths count the header word: a copy
// with two operands is 3 words long. The short write claims 8 bytes but ends after its byte count,
// and the short submit claims 3 ids but carries one.
TEST_F(WireDataTest, EncoderRecordsCheckTheEncoderThenTheirObjects) {
  const ErrorRow rows[] = {
      {"a copy, a clear to the end and a clear of a range",
       {Record(kOpCopyBufferToBuffer, {kEncoderId, kDst, 0, kOther, 0, 16}),
        Record(kOpClearBuffer, {kEncoderId, kDst, 0, kToTheEnd}),
        Record(kOpClearBuffer, {kEncoderId, kDst, 16, 32})},
       {}},
      {"a finished encoder",
       {Record(kOpCopyBufferToBuffer, {kCommandBufferId, kDst, 0, kOther, 0, 16}),
        Record(kOpClearBuffer, {kCommandBufferId, kDst, 0, kToTheEnd}),
        Record(kOpResolveQuerySet, {kCommandBufferId, kQuerySetId, 0, 1, kDst, 0})},
       {"wire: copy on a finished encoder", "wire: clearBuffer on a finished encoder",
        "wire: resolveQuerySet on a finished encoder"}},
      {"the source is looked up before the destination",
       {Record(kOpCopyBufferToBuffer, {kEncoderId, kTextureId, 0, kViewId, 0, 16}),
        Record(kOpCopyBufferToBuffer, {kEncoderId, kDst, 0, kViewId, 0, 16}),
        Record(kOpClearBuffer, {kEncoderId, 999, 0, 4})},
       {"wire: 17 is not a live GPUBuffer", "wire: 18 is not a live GPUBuffer",
        "wire: 999 is not a live GPUBuffer"}},
      {"the query set before the destination",
       {Record(kOpResolveQuerySet, {kEncoderId, kBufferId, 0, 1, kSamplerId, 0}),
        Record(kOpResolveQuerySet, {kEncoderId, kQuerySetId, 0, 1, kSamplerId, 0})},
       {"wire: 16 is not a GPUQuerySet", "wire: 19 is not a live GPUBuffer"}},
      {"short records",
       {Record(kOpCopyBufferToBuffer, {kEncoderId, kDst}), Record(kOpClearBuffer, {kEncoderId}),
        Record(kOpResolveQuerySet, {kEncoderId, kQuerySetId, 0, 1, kDst})},
       {"wire: record 24 overruns its length 3", "wire: record 26 overruns its length 2",
        "wire: record 28 overruns its length 6"}},
      {"writes and submits check the buffer and the length",
       {WriteBuf(kTextureId, 0, Counting(4)), {Header(kOpWriteBuffer, 4), kDst, 0, 8},
        Record(kOpSubmit, {3, kCommandBufferId})},
       {"wire: 17 is not a live GPUBuffer", "wire: record 30 overruns its length 4",
        "wire: record 32 overruns its length 3"}},
  };
  for (const ErrorRow& row : rows) {
    SCOPED_TRACE(row.name);
    Build({{"ZANTREL_WIRE_PIPES", "0"}});
    MakeBuffers();
    // Run rather than WireErrors, so the valid copy and clears of the first row must pass the
    // implementation's validation too.
    EXPECT_EQ(Run(row.records), row.errors);
  }
}

// One write of n bytes at the offset, and whether it is expected to wait in the batch.
struct BatchRow {
  const char* name;
  uint32_t buffer;
  uint32_t offset;
  size_t n;
  bool batched;
};

// Each refused row breaks a condition that the two accepted rows keep. The range may end exactly
// on the buffer's end: 192 + 64 = 256 is taken, while 252 + 8 = 260 is not. Both offset and length
// must be multiples of 4, and 68 bytes is over the limit of 64 set by the Build below.
TEST_F(WireDataTest, OnlySmallAlignedWritesIntoKnownCopyDestinationsAreBatched) {
  const BatchRow rows[] = {
      {"4 bytes at 0", kDst, 0, 4, true},
      {"the largest batched write, up to the end", kDst, 192, 64, true},
      {"an unaligned offset", kDst, 2, 8, false},
      {"an unaligned length", kDst, 0, 6, false},
      {"more than the batch's largest write", kDst, 0, 68, false},
      {"no COPY_DST", kNoCopyDst, 0, 4, false},
      {"a mapped buffer", kMapped, 0, 4, false},
      {"past the end", kDst, 252, 8, false},
      {"nothing", kDst, 0, 0, false},
      {"a buffer the wire has no CREATE of", kBufferId, 0, 4, false},
  };
  for (const BatchRow& row : rows) {
    SCOPED_TRACE(row.name);
    Build({{"ZANTREL_WIRE_PIPES", "0"}, {"ZANTREL_WIRE_WBATCH", "64"}});
    MakeBuffers();
    // The result is dropped on purpose: the row asks where the write went, and the implementation
    // may well refuse some of the direct ones.
    WireErrors({WriteBuf(row.buffer, row.offset, Counting(row.n))});
    const WriteBatch& batch = wire_->write_batch();
    // Fatal, since copies[0] is read below.
    ASSERT_EQ(batch.copies.size(), row.batched ? 1u : 0u);
    EXPECT_EQ(batch.staged_length, row.batched ? row.n : 0u);
    // Bytes are counted for direct writes as well, even for the one past the end.
    EXPECT_EQ(wire_->data_stats().write_bytes, row.n);
    if (row.batched) {
      EXPECT_EQ(batch.copies[0].offset, row.offset);
      EXPECT_EQ(batch.copies[0].size, row.n);
      // Only the first n bytes are compared, as the staging storage may be longer than what is
      // staged.
      EXPECT_EQ(std::vector<uint8_t>(batch.staged.begin(), batch.staged.begin() + row.n),
                Counting(row.n));
    }
  }
}

// copies_left is the number of writes still waiting once all the records have run.
struct FlushRow {
  const char* name;
  std::vector<std::vector<uint32_t>> records;
  size_t copies_left;
};

// A batched write must not be overtaken by later work that could see or overwrite its bytes. The
// direct writes here are unaligned or lack COPY_DST. The one at offset 2 of kDst overlaps the
// batched bytes 0 to 7, so the whole batch goes first, kOther's copy included. A direct write into
// a buffer without batched copies has no such conflict, and kDst's copy stays.
TEST_F(WireDataTest, TheBatchReachesTheQueueBeforeWhatMustFollowIt) {
  const FlushRow rows[] = {
      {"batched writes wait", {WriteBuf(kDst, 0, Counting(8)), WriteBuf(kOther, 8, Counting(8))},
       2},
      {"a submit takes them first", {WriteBuf(kDst, 0, Counting(8)), Submit({kCommandBufferId})},
       0},
      {"a submit of nothing still takes them", {WriteBuf(kDst, 0, Counting(8)), Submit({})}, 0},
      {"a direct write into a batched buffer submits the batch first",
       {WriteBuf(kDst, 0, Counting(8)), WriteBuf(kOther, 0, Counting(8)),
        WriteBuf(kDst, 2, Counting(4))},
       0},
      {"a direct write into another buffer leaves the batch",
       {WriteBuf(kDst, 0, Counting(8)), WriteBuf(kOther, 2, Counting(4)),
        WriteBuf(kNoCopyDst, 0, Counting(4))},
       1},
      {"destroying the device submits the batch",
       {WriteBuf(kDst, 0, Counting(8)), Record(kOpDeviceDestroy, {})},
       0},
  };
  for (const FlushRow& row : rows) {
    SCOPED_TRACE(row.name);
    Build({{"ZANTREL_WIRE_PIPES", "0"}});
    MakeBuffers();
    WireErrors(row.records);
    EXPECT_EQ(wire_->write_batch().copies.size(), row.copies_left);
    // The list and the staged length must be reset together, or the next batch would start behind
    // stale bytes.
    if (row.copies_left == 0) EXPECT_EQ(wire_->write_batch().staged_length, 0u);
  }
}

TEST_F(WireDataTest, TheStagedBytesNeverPassTheBound) {
  // 24 bytes hold three of the 8-byte writes below. All seven end by byte 56 of kDst, so each
  // could be batched and only the bound can force a submit.
  wire_->SetWriteBatchBoundForTesting(24);
  std::vector<size_t> copies;
  for (uint32_t i = 0; i < 7; ++i) {
    EXPECT_TRUE(WireErrors({WriteBuf(kDst, i * 8, Counting(8))}).empty());
    copies.push_back(wire_->write_batch().copies.size());
  }
  // Three writes fill the bound; the fourth submits them and starts the next batch.
  EXPECT_EQ(copies, (std::vector<size_t>{1, 2, 3, 1, 2, 3, 1}));
  // The seventh write is alone in the third batch.
  EXPECT_EQ(wire_->write_batch().staged_length, 8u);
}

// Bad ids do not stop the valid command buffer between them from being submitted, and they are
// reported in list order. Even the texture's id is emptied, although it held no command buffer.
TEST_F(WireDataTest, ASubmitEmptiesEveryListedIdAndReportsThoseWithoutCommands) {
  EXPECT_EQ(WireErrors({WriteBuf(kDst, 0, Counting(4)),
                        Submit({kTextureId, kCommandBufferId, 5000})}),
            (std::vector<std::string>{"wire: submit of 17: not a command buffer",
                                      "wire: submit of 5000: not a command buffer"}));
  EXPECT_TRUE(std::holds_alternative<std::monostate>(wire_->Slot(kTextureId)));
  EXPECT_TRUE(std::holds_alternative<std::monostate>(wire_->Slot(kCommandBufferId)));
  EXPECT_TRUE(wire_->write_batch().copies.empty());
  // The batched write that went along is not counted as a submit of its own.
  EXPECT_EQ(wire_->data_stats().submits, 1u);
  // A command buffer goes once: its id submitted again is empty.
  EXPECT_EQ(WireErrors({Submit({kCommandBufferId})}),
            std::vector<std::string>{"wire: submit of 27: not a command buffer"});
}

// destroys counts the DESTROY records read, not the objects destroyed.
struct DestroyRow {
  const char* name;
  std::vector<std::vector<uint32_t>> records;
  bool on_gc_thread;
  uint64_t destroys;
};

// The limit is inclusive: a size of 4194304 goes to the thread, 4194303 does not. The counter
// rises before the id and kind are looked at, so the last row counts 4 though nothing is
// destroyed.
TEST_F(WireDataTest, DestroysKeepTheIdAndFreeLargeBuffersOnTheGcThread) {
  const DestroyRow rows[] = {
      {"4 MiB goes to wire-gc",
       {JsonRecord(kOpCreate, 1, 44, R"({"size": 4194304, "usage": 8})"),
        Record(kOpDestroy, {44, 1})},
       true,
       1},
      {"one byte less is destroyed at once",
       {JsonRecord(kOpCreate, 1, 44, R"({"size": 4194300, "usage": 8})"),
        JsonRecord(kOpCreate, 1, 45, R"({"size": 4194303, "usage": 8})"),
        Record(kOpDestroy, {44, 1}), Record(kOpDestroy, {45, 1})},
       false,
       2},
      {"kinds that do not match the slot, unknown kinds and empty ids do nothing",
       {Record(kOpDestroy, {kTextureId, 1}), Record(kOpDestroy, {kDst, 2}),
        Record(kOpDestroy, {kDst, 3}), Record(kOpDestroy, {5000, 1})},
       false,
       4},
  };
  for (const DestroyRow& row : rows) {
    SCOPED_TRACE(row.name);
    Build({{"ZANTREL_WIRE_PIPES", "0"}});
    MakeBuffers();
    EXPECT_EQ(Run(row.records), std::vector<std::string>{});
    // Each row has a fresh wire, so a running thread can only come from this row's own destroys.
    EXPECT_EQ(wire_->gc_running(), row.on_gc_thread);
    EXPECT_EQ(wire_->data_stats().destroys, row.destroys);
  }
}

// DestroyRecord marks the buffer as mapped in the wire's own records, and that is what keeps later
// writes out of the batch, just as for kMapped.
TEST_F(WireDataTest, ADestroyedBufferIsStillBoundAndTakesNoMoreBatchedWrites) {
  EXPECT_TRUE(WireErrors({WriteBuf(kDst, 0, Counting(8)), Record(kOpDestroy, {kDst, 1})}).empty());
  // The batch went to the queue before the destroy.
  EXPECT_TRUE(wire_->write_batch().copies.empty());
  // The slot keeps its handle, so records naming the id still find a buffer and leave the refusal
  // to the implementation.
  EXPECT_TRUE(std::holds_alternative<zplatform::gpu::BufferHandle>(wire_->Slot(kDst)));
  // A later write goes to the queue directly, where the implementation refuses it.
  const std::vector<std::string> errors = Run({WriteBuf(kDst, 0, Counting(8))});
  EXPECT_TRUE(wire_->write_batch().copies.empty());
  // Only the number is checked, since the text is the implementation's.
  EXPECT_EQ(errors.size(), 1u);
}

TEST_F(WireDataTest, ADestroyedTextureFailsTheSubmitThatUsesIt) {
  // A texture owned by the swapchain is skipped without an error; the next line destroys an
  // ordinary one.
  EXPECT_TRUE(WireErrors({Record(kOpDestroy, {kSwapchainTextureId, 2})}).empty());
  EXPECT_TRUE(Run({Record(kOpDestroy, {kTextureId, 2})}).empty());
  // The pass draws into kViewId, whose texture has just been destroyed. Word 0 is a placeholder,
  // filled in once all 27 words (14 + 9 + 4) are there, because the header carries the length.
  std::vector<uint32_t> begin{0, 40, kEncoderId, 1, 0, kViewId, 0, 2, 1, 0xffffffff, 0, 0, 0, 0};
  begin.insert(begin.end(), 9, 0);
  begin.insert(begin.end(), {0, 0, 0xffffffff, 0xffffffff});
  begin[0] = Header(kOpBeginRenderPass, static_cast<uint32_t>(begin.size()));
  // The view is still bound, so beginning, ending and finishing the pass report nothing; the
  // single error comes from the submit.
  const std::vector<std::string> errors = Run({begin, Record(kOpEndPass, {}),
                                               Record(kOpFinish, {kEncoderId, 50}), Submit({50})});
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("Destroyed texture"), std::string::npos) << errors[0];
}

}  // namespace
}  // namespace zantrel_host::wire
