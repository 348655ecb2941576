// Buffer maps, work-done notices, drops, texture writes and the JSON copies on the Null back
// end: the replies the page gets, what a refused or aborted map answers, and what a DROP leaves
// for the records and replies still under way.
#include <gtest/gtest.h>

#include <latch>
#include <string>

#include "host/src/wire/testing/data_records.h"
#include "host/src/wire/testing/wire_fixture.h"
#include "host/src/wire/texel_copy.h"
#include "platform/gpu/future_wait.h"

namespace zantrel_host::wire {
namespace {

using namespace testing;  // NOLINT: ids and record helpers of the fixture

// These tests feed records to a wire on the Null back end and compare the posts, errors and
// counters that come out. Every WireMapTest starts from the five objects below, which Rebuild
// makes afresh, and tables call it again per row so that no row inherits state. Run puts records
// and flushes them. Replies then arrive in one of two ways: with the poll thread a test blocks in
// AwaitPosts, and without it WaitAndPump runs the waits itself, so a test can look at what was
// posted before any callback ran. The TexelCopyTest at the end calls the JSON readers directly,
// with no wire.
constexpr uint32_t kRead = 40;      // 256 bytes, MAP_READ | COPY_DST
constexpr uint32_t kWrite = 41;     // 256 bytes, MAP_WRITE | COPY_SRC
constexpr uint32_t kAtCreate = 42;  // 256 bytes, MAP_WRITE | COPY_SRC, mapped at creation
constexpr uint32_t kCopyDst = 43;   // 256 bytes, COPY_DST | COPY_SRC
constexpr uint32_t kTexture = 44;   // 4 x 4 rgba8unorm, COPY_SRC | COPY_DST

// MAP tests single bits of the mode: 1 reads, 4 marks a shadow map, and a mode without bit 1 maps
// for writing. So the rows use 1 for a read map, 2 for a write map and 6 (2 + 4) for a write map
// with a shadow.
std::vector<uint32_t> Map(uint32_t buffer, uint32_t mode, uint32_t offset, uint32_t size,
                          uint32_t token) {
  return Record(kOpMap, {buffer, mode, offset, size, token});
}

// A WRITE_TEX whose byte count claims more than the record holds.
std::vector<uint32_t> ClaimingMore(std::vector<uint32_t> record, uint32_t n) {
  // Word 0 is the header and stays as it was, so the record keeps its true length and only the
  // claim in the first payload word grows.
  record[1] = n;
  return record;
}

class WireMapTest : public WireFixture {
 protected:
  void SetUp() override {
    WireFixture::SetUp();
    Rebuild(true);
  }

  void Rebuild(bool poll_thread, std::map<std::string, std::string> env = {}) {
    poll_thread_ = poll_thread;
    // emplace does not replace a value the caller passed, so the "1" of the pipeline job test
    // survives this default.
    env.emplace("ZANTREL_WIRE_PIPES", "0");
    Build(std::move(env));
    Put(JsonRecord(kOpCreate, 1, kRead, R"({"size": 256, "usage": 9})"));
    Put(JsonRecord(kOpCreate, 1, kWrite, R"({"size": 256, "usage": 6})"));
    Put(JsonRecord(kOpCreate, 1, kAtCreate,
                   R"({"size": 256, "usage": 6, "mappedAtCreation": true})"));
    Put(JsonRecord(kOpCreate, 1, kCopyDst, R"({"size": 256, "usage": 12})"));
    Put(JsonRecord(kOpCreate, 2, kTexture,
                   R"({"size": [4, 4], "format": "rgba8unorm", "usage": 3})"));
    Flush();
    // Take also empties the page's list, so later comparisons see only what the test's own records
    // caused.
    ASSERT_EQ(page_->Take(), std::vector<std::string>{});
  }

  void Run(std::vector<std::vector<uint32_t>> records) {
    for (const auto& record : records) Put(record);
    Flush();
  }

  // Without the poll thread: waits on every future the wire kept, then pumps.
  std::vector<std::string> WaitAndPump() {
    // The callbacks are registered as WaitAnyOnly and therefore run only inside these waits. Each
    // one just queues an event; the page sees nothing until the Pump below turns the events into
    // posts.
    for (const WGPUFuture future : wire_->TakeUnpolledFutures()) {
      EXPECT_TRUE(
          zplatform::gpu::WaitFor(instance_.get(), future, zplatform::gpu::kRequestTimeout).ok());
    }
    wire_->Pump();
    return page_->Take();
  }

};

struct MapRow {
  const char* name;
  std::vector<std::vector<uint32_t>> records;
  std::vector<std::string> replies;
};

// The reply's "n" is the number of bytes it carries, not the size mapped: the read map of 32 bytes
// at 16 answers 32, while the shadow map of 256 answers 0. Its "o" is 0 even for the map at offset
// 16.
TEST_F(WireMapTest, FinishedMapsAreAnsweredByThePump) {
  const MapRow rows[] = {
      {"a read map", {Map(kRead, 1, 16, 32, 1)}, {R"({"t":"map","k":1,"o":0,"n":32})"}},
      {"a write map without the shadow carries the bytes",
       {Map(kWrite, 2, 0, 16, 2)},
       {R"({"t":"map","k":2,"o":0,"n":16})"}},
      {"a shadow map carries none", {Map(kWrite, 6, 0, 256, 3)}, {R"({"t":"map","k":3,"o":0,"n":0})"}},
      {"a shadow map of nothing", {Map(kWrite, 6, 0, 0, 4)}, {R"({"t":"map","k":4,"o":0,"n":0})"}},
      {"two maps answer in turn",
       {Map(kRead, 1, 0, 8, 5), Map(kWrite, 6, 0, 8, 6)},
       {R"({"t":"map","k":5,"o":0,"n":8})", R"({"t":"map","k":6,"o":0,"n":0})"}},
  };
  for (const MapRow& row : rows) {
    SCOPED_TRACE(row.name);
    // Rows map the same buffers again, which needs them unmapped, so each row gets new ones.
    Rebuild(true);
    Run(row.records);
    std::vector<std::string> posts = AwaitPosts(row.replies.size());
    // Sorting both lists makes the rows compare which replies came, not the order they came in.
    std::sort(posts.begin(), posts.end());
    std::vector<std::string> expected = row.replies;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(posts, expected);
    // An answered map must leave neither its pending entry nor its shadow entry behind.
    EXPECT_EQ(wire_->pending_map_count(), 0u);
    EXPECT_EQ(wire_->shadow_map_count(), 0u);
  }
}

TEST_F(WireMapTest, AMapSubmitsTheBatchFirstAndStopsBatchingIntoItsBuffer) {
  // Two unmapped buffers, so both writes stay in the batch as one copy each. The second buffer is
  // never mapped, which shows below that MAP submits the whole batch and not just the copies into
  // its own buffer.
  Run({WriteBuf(kRead, 0, Counting(8)), WriteBuf(kCopyDst, 0, Counting(8))});
  ASSERT_EQ(wire_->write_batch().copies.size(), 2u);
  Run({Map(kRead, 1, 0, 8, 1)});
  EXPECT_TRUE(wire_->write_batch().copies.empty());
  // The flag is set while the MAP record is decoded, ahead of the callback, so a write that
  // follows in the same flush already sees it.
  EXPECT_TRUE(wire_->buffer_info().at(kRead).mapped);
  EXPECT_EQ(AwaitPosts(1), std::vector<std::string>{R"({"t":"map","k":1,"o":0,"n":8})"});
  // Mapped: the next write goes to the queue (which refuses it), not into the batch.
  Run({WriteBuf(kRead, 0, Counting(8))});
  EXPECT_TRUE(wire_->write_batch().copies.empty());
  // An UNMAP with a range count of 0 writes nothing back and only clears the mapped flag, which
  // lets the buffer's writes into the batch again.
  Run({Record(kOpUnmap, {kRead, 0})});
  EXPECT_FALSE(wire_->buffer_info().at(kRead).mapped);
  // Discards what the refused write posted.
  page_->Take();
  Run({WriteBuf(kRead, 0, Counting(8))});
  EXPECT_EQ(wire_->write_batch().copies.size(), 1u);
}

struct RefusedRow {
  const char* name;
  std::vector<uint32_t> map;
};

// Each row breaks one rule: offset 4 is not a multiple of 8, 0 + 512 passes the 256 bytes of the
// buffer, and so on. The last row repeats a refusal with the shadow bit set, to check that the
// shadow entry goes too.
TEST_F(WireMapTest, ARefusedMapIsAnsweredAtOnceAndOnlyOnce) {
  const RefusedRow rows[] = {
      {"an offset that is no multiple of 8", Map(kRead, 1, 4, 8, 7)},
      {"a range past the end", Map(kRead, 1, 0, 512, 7)},
      {"a buffer mapped at creation", Map(kAtCreate, 2, 0, 8, 7)},
      {"a read map of a write buffer", Map(kWrite, 1, 0, 8, 7)},
      {"a refused shadow map", Map(kAtCreate, 6, 0, 8, 7)},
  };
  for (const RefusedRow& row : rows) {
    SCOPED_TRACE(row.name);
    // With no poll thread nothing else can run the callback, so a post found right after Run must
    // come from the MAP record itself.
    Rebuild(false);
    Run({row.map});
    // Before any pump or wait.
    const std::vector<std::string> posts = page_->Take();
    ASSERT_EQ(posts.size(), 1u);
    const Json reply = Json::parse(posts[0]);
    EXPECT_EQ(reply["t"], "map");
    EXPECT_EQ(reply["k"], 7);
    // The wording belongs to the implementation, so only a non-empty text is asked for.
    EXPECT_TRUE(reply["e"].is_string() && !reply["e"].get<std::string>().empty()) << posts[0];
    EXPECT_EQ(wire_->pending_map_count(), 0u);
    EXPECT_EQ(wire_->shadow_map_count(), 0u);
    // The callback still runs inside the wait, frees its data and queues nothing.
    EXPECT_EQ(WaitAndPump(), std::vector<std::string>{});
  }
}

// The unmap comes in the same flush as the map, before any wait could deliver the callback. The
// callback then runs with a status other than success, and its message becomes the reply's "e".
TEST_F(WireMapTest, AnUnmapOfAPendingMapAnswersWithTheAbort) {
  const char* const kAborted =
      R"({"t":"map","k":9,"e":"Buffer was unmapped before mapping was resolved."})";
  const RefusedRow rows[] = {
      {"a read map", Map(kRead, 1, 0, 16, 9)},
      {"a shadow map", Map(kWrite, 6, 0, 16, 9)},
  };
  for (const RefusedRow& row : rows) {
    SCOPED_TRACE(row.name);
    Rebuild(false);
    // Word 0 of the record is its header, so word 1 is the buffer id the row maps.
    Run({row.map, Record(kOpUnmap, {row.map[1], 0})});
    // The abort is not posted by UNMAP: it travels through the callback and the event queue like a
    // finished map.
    EXPECT_EQ(page_->Take(), std::vector<std::string>{});
    EXPECT_EQ(WaitAndPump(), std::vector<std::string>{kAborted});
    EXPECT_EQ(wire_->shadow_map_count(), 0u);
  }
}

struct UnmapErrorRow {
  const char* name;
  std::vector<std::vector<uint32_t>> records;
  std::vector<std::string> errors;
};

// A range that cannot be written is reported and decoding goes on, so one row can gather several
// errors, in record order.
TEST_F(WireMapTest, UnmapRangesReportWhatCannotBeWrittenAndGoOn) {
  // The overruns of the last row come from rounding bytes up to words. UNMAP_RANGE claims 8 bytes,
  // which is 2 words, with 0 left after its 3 fixed words. The first UNMAP also claims 2 words but
  // has 1 left. The second announces 2 ranges: the first is empty and takes words 2 and 3, and the
  // payload ends before the next. The lengths in the messages count the header as well.
  const UnmapErrorRow rows[] = {
      {"ranges into a buffer mapped at creation",
       {UnmapRange(kAtCreate, 0, Counting(8)), UnmapRange(kAtCreate, 248, Counting(8)),
        Record(kOpUnmap, {kAtCreate, 1, 16, 4, 0x01020304})},
       {}},
      {"an empty range writes nothing", {UnmapRange(kAtCreate, 0, {})}, {}},
      {"a range into a read mapping is not writable",
       {Map(kRead, 1, 0, 256, 1), UnmapRange(kRead, 8, Counting(4))},
       {"wire: the mapped range of 4 B at 8 is not writable"}},
      {"ids and lengths are checked",
       {UnmapRange(kTexture, 0, Counting(4)), Record(kOpUnmap, {kSamplerId, 0}),
        {Header(kOpUnmapRange, 4), kAtCreate, 0, 8}, Record(kOpUnmap, {kAtCreate, 1, 0, 8, 1}),
        Record(kOpUnmap, {kAtCreate, 2, 0, 0})},
       {"wire: 44 is not a live GPUBuffer", "wire: 19 is not a live GPUBuffer",
        "wire: record 43 overruns its length 4", "wire: record 41 overruns its length 6",
        "wire: record 41 overruns its length 5"}},
  };
  for (const UnmapErrorRow& row : rows) {
    SCOPED_TRACE(row.name);
    Rebuild(false);
    Run(row.records);
    EXPECT_EQ(Errors(), row.errors);
    // Settles the map that the read mapping row leaves pending before the next row rebuilds the
    // wire.
    WaitAndPump();
  }
}

TEST_F(WireMapTest, WorkDoneIsAnsweredAndEndsAFrameOnlyWithoutACanvas) {
  // ON_DONE submits the batch before it asks for the notice, so the notice covers the write put
  // just ahead of it.
  Run({WriteBuf(kCopyDst, 0, Counting(8)), Record(kOpOnDone, {11})});
  EXPECT_TRUE(wire_->write_batch().copies.empty());
  EXPECT_EQ(AwaitPosts(1), std::vector<std::string>{R"({"t":"done","k":11})"});
  EXPECT_EQ(wire_->frame_stats().frames_presented, 1u);
  EXPECT_EQ(wire_->frame_stats().frame_decode_ms.size(), 1u);

  // With a canvas configured ON_DONE must still answer the page but no longer end a statistics
  // frame, so the count below stays at 1.
  wire_->SetCanvasConfigured(true);
  Run({Record(kOpOnDone, {12})});
  EXPECT_EQ(AwaitPosts(1), std::vector<std::string>{R"({"t":"done","k":12})"});
  EXPECT_EQ(wire_->frame_stats().frames_presented, 1u);
  const Json stats = wire_->host_stats();
  EXPECT_EQ(stats["frames"], 1);
  EXPECT_EQ(stats["frame"]["n"], 1) << stats["frame"].dump();
}

TEST_F(WireMapTest, ADropEmptiesTheSlotAtOnceAndKeepsWhatIsStillUnderWay) {
  // A map reply queued before the DROP still carries the buffer's bytes.
  const uint32_t seen = wakes_.load(std::memory_order_acquire);
  Run({Map(kRead, 1, 0, 16, 1)});
  ASSERT_EQ(wire_->pending_map_count(), 1u);
  WaitForWakeAfter(seen);
  Run({Record(kOpDrop, {kRead})});
  EXPECT_TRUE(std::holds_alternative<std::monostate>(wire_->Slot(kRead)));
  // MAP took its own reference to the buffer, so the reply can still read the bytes although the
  // slot is empty.
  EXPECT_EQ(AwaitPosts(1), std::vector<std::string>{R"({"t":"map","k":1,"o":0,"n":16})"});

  // A batched write into a dropped buffer still reaches the queue with the next submit.
  Run({WriteBuf(kCopyDst, 0, Counting(8)), Record(kOpDrop, {kCopyDst}), Submit({})});
  EXPECT_TRUE(wire_->write_batch().copies.empty());

  // Ids beyond the table and empty ids are only counted.
  Run({Record(kOpDrop, {900000}), Record(kOpDrop, {kCopyDst})});
  EXPECT_EQ(Errors(), std::vector<std::string>{});
  // The count rises before the id is looked up: kRead, kCopyDst, 900000 and kCopyDst again make 4.
  EXPECT_EQ(wire_->data_stats().drops, 4u);
  EXPECT_EQ(wire_->host_stats()["perFrame"]["drops"], 4.0);
}

TEST_F(WireMapTest, ADropWaitsForThePipelineJobsBuiltFromTheObject) {
  Rebuild(true, {{"ZANTREL_WIRE_PIPES", "1"}});
  // Keeps the job running until the test has looked at the state in between. The job holds the
  // latch by reference, so it must finish before the test returns.
  std::latch release(1);
  auto job = wire_->StartPipeJob(60, [&release] {
    release.wait();
    return PipeJobResult{};
  });
  // Notes the job against the id found in the descriptor. The 23 has to be the value of
  // kShaderModuleId, as the drop looks up the hold under that id.
  wire_->HoldForJob(job, Json::parse(R"({"module": 23})"), {"/module"});
  Run({Record(kOpDrop, {kShaderModuleId})});
  EXPECT_TRUE(std::holds_alternative<std::monostate>(wire_->Slot(kShaderModuleId)));
  EXPECT_EQ(wire_->deferred_release_count(), 1u);
  // The drop takes the holds away with the object, so a new object under the same id does not
  // inherit them.
  EXPECT_EQ(wire_->job_hold_count(kShaderModuleId), 0u);
  const uint32_t wakes = wakes_.load();
  release.count_down();
  job->Wait();
  // The job's result can be visible before its event is queued, so Wait alone does not ensure that
  // the pump finds anything.
  WaitForWakeAfter(wakes);
  wire_->Pump();
  EXPECT_EQ(wire_->deferred_release_count(), 0u);
  // An object no job holds goes at once.
  Run({Record(kOpDrop, {kSamplerId})});
  EXPECT_EQ(wire_->deferred_release_count(), 0u);
}

struct TexRow {
  const char* name;
  std::vector<std::vector<uint32_t>> records;
  std::vector<std::string> errors;
};

TEST_F(WireMapTest, TextureWritesAndJsonCopiesCheckTheirObjects) {
  // 4 x 4 texels of 4 bytes each fill the whole texture.
  const std::vector<uint8_t> texels = Counting(64);
  // The number after the encoder id gives the direction: 1 is buffer to texture, 2 texture to
  // buffer, 3 texture to texture. Each expects its own kind of object at either end, so a texture
  // id under "buffer" is refused, and an absent id is reported as 0.
  const TexRow rows[] = {
      {"a whole write, and one row with an object origin and a null aspect",
       {WriteTex(R"({"dst": {"texture": 44}, "layout": {"bytesPerRow": 16}, "size": [4, 4]})",
                 texels),
        WriteTex(R"({"dst": {"texture": 44, "origin": {"y": 3}, "aspect": null},
                     "layout": {"bytesPerRow": 16, "rowsPerImage": 1},
                     "size": {"width": 4}})",
                 Counting(16))},
       {}},
      {"copies in the three directions",
       {JsonRecord(kOpCopyJson, kEncoderId, 1,
                   R"({"s": {"buffer": 43, "bytesPerRow": 256}, "d": {"texture": 44},
                       "size": [4, 1]})"),
        JsonRecord(kOpCopyJson, kEncoderId, 2,
                   R"({"s": {"texture": 44, "origin": [0, 1]}, "d": {"buffer": 43,
                       "bytesPerRow": 256}, "size": [4, 1]})"),
        JsonRecord(kOpCopyJson, kEncoderId, 3,
                   R"({"s": {"texture": 44}, "d": {"texture": 44, "origin": [0, 2]},
                       "size": [4, 2]})")},
       {}},
      {"the wire's checks",
       {JsonRecord(kOpCopyJson, kCommandBufferId, 1, "{}"),
        JsonRecord(kOpCopyJson, kEncoderId, 1, "{"),
        JsonRecord(kOpCopyJson, kEncoderId, 1, R"({"s": {"buffer": 44}, "d": {"texture": 44}})"),
        JsonRecord(kOpCopyJson, kEncoderId, 2, R"({"s": {"texture": 43}, "d": {"buffer": 43}})"),
        JsonRecord(kOpCopyJson, kEncoderId, 3, R"({"s": {"texture": 44}})"),
        WriteTex(R"({"dst": {"texture": 44, "aspect": "colour"}})", Counting(4)),
        WriteTex(R"({"layout": {}})", Counting(4)),
        ClaimingMore(WriteTex(R"({"dst":{"texture":44}})", Counting(4)), 64)},
       {"wire: copy on a finished encoder",
        "wire json: [json.exception.parse_error.101] parse error at line 1, column 2: syntax "
        "error while parsing object key - unexpected end of input; expected string literal",
        "wire: 44 is not a live GPUBuffer", "wire: 43 is not a live GPUTexture",
        "wire: 0 is not a live GPUTexture",
        "aspect: \"colour\" (invalid value: string \"colour\", expected one of \"all\", "
        "\"stencil-only\", \"depth-only\", \"plane0\", \"plane1\", \"plane2\")",
        "wire: 0 is not a live GPUTexture", "wire: record 31 overruns its length 11"}},
  };
  for (const TexRow& row : rows) {
    SCOPED_TRACE(row.name);
    Rebuild(false);
    Run(row.records);
    EXPECT_EQ(Errors(), row.errors);
  }
  // The last row started a new wire and all three of its texture writes were refused. Refused
  // writes must not count, so the counter still stands at 0.
  EXPECT_EQ(wire_->data_stats().tex_writes, 0u);
  Run({WriteTex(R"({"dst": {"texture": 44}, "layout": {"bytesPerRow": 16}, "size": [4, 4]})",
                texels)});
  EXPECT_EQ(wire_->data_stats().tex_writes, 1u);
  EXPECT_EQ(wire_->data_stats().tex_bytes, 64u);
  EXPECT_EQ(wire_->host_stats()["perFrame"]["texWrites"], 1.0);
}

struct NumberRow {
  const char* json;
  uint32_t offset_low;
  uint32_t bytes_per_row;
  uint32_t rows_per_image;
};

TEST(TexelCopyTest, OnlyNonNegativeIntegersCountAsNumbers) {
  const WireSlot buffer = zplatform::gpu::BufferHandle();
  const WireSlot empty;
  // Only id 5 gives a buffer slot. The handle in it is empty, which is enough here because the
  // kind of the slot is what decides.
  const SlotAt slots = [&](uint64_t id) -> const WireSlot& { return id == 5 ? buffer : empty; };
  constexpr uint32_t kUndefined = WGPU_COPY_STRIDE_UNDEFINED;
  // A value that is not a non-negative integer counts as absent: the offset falls back to 0 and
  // the strides to undefined, without an error. 1e3 is among these because the JSON parser stores
  // it as a floating-point number.
  const NumberRow rows[] = {
      {R"({"buffer": 5, "offset": 8, "bytesPerRow": 256, "rowsPerImage": 4})", 8, 256, 4},
      {R"({"buffer": 5, "offset": 8.5, "bytesPerRow": -256, "rowsPerImage": "4"})", 0, kUndefined,
       kUndefined},
      {R"({"buffer": 5, "offset": 1e3, "bytesPerRow": null, "rowsPerImage": [4]})", 0, kUndefined,
       kUndefined},
      {R"({"buffer": 5})", 0, kUndefined, kUndefined},
  };
  for (const NumberRow& row : rows) {
    SCOPED_TRACE(row.json);
    auto info = ParseTexelCopyBuffer(Json::parse(row.json), slots);
    ASSERT_TRUE(info.ok());
    EXPECT_EQ(info.value().layout.offset, row.offset_low);
    EXPECT_EQ(info.value().layout.bytesPerRow, row.bytes_per_row);
    EXPECT_EQ(info.value().layout.rowsPerImage, row.rows_per_image);
  }
  // The same rule holds for ids: 5.0 is a float, so it reads as id 0 and not as the buffer at 5.
  EXPECT_EQ(ParseTexelCopyBuffer(Json::parse(R"({"buffer": 5.0})"), slots).error().message,
            "wire: 0 is not a live GPUBuffer");

  struct OriginRow {
    const char* json;
    uint32_t x, y, z;
  };
  // Each coordinate falls back to 0 by itself: {"x": -7, "z": 2} loses x but keeps z. A short
  // array leaves the rest at 0, and a bare number gives no origin at all.
  const OriginRow origins[] = {
      {"[1, 2, 3]", 1, 2, 3},   {"[1]", 1, 0, 0},          {"[-1, 2.5, \"3\"]", 0, 0, 0},
      {R"({"y": 7})", 0, 7, 0}, {R"({"x": -7, "z": 2})", 0, 0, 2}, {"5", 0, 0, 0},
  };
  for (const OriginRow& row : origins) {
    SCOPED_TRACE(row.json);
    const Json value = Json::parse(row.json);
    const WGPUOrigin3D origin = ReadOrigin(&value);
    EXPECT_EQ(origin.x, row.x);
    EXPECT_EQ(origin.y, row.y);
    EXPECT_EQ(origin.z, row.z);
  }
}

}  // namespace
}  // namespace zantrel_host::wire
