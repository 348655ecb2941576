// The decode loop on ring images: publishing of H_DONE, wraps, corrupt and stale flushes and how
// the reader finds the page's next record after them.
#include <gtest/gtest.h>

#include "host/src/wire/opcodes.h"
#include "host/src/wire/testing/wire_fixture.h"

namespace zantrel_host::wire {
namespace {

using testing::Header;
using testing::Record;

class WireDecodeTest : public testing::WireFixture {
 protected:
  // A record that runs without error and changes nothing visible: SELECT of id 0.
  static std::vector<uint32_t> Noop() { return Record(kOpSelect, {0}); }

  uint64_t Publishes() const { return page_->region->publish_count(); }
};

TEST_F(WireDecodeTest, AFlushAtTheConsumedTotalOnlyStoresHDoneAgain) {
  Put(Noop());
  Flush();
  const uint64_t before = Publishes();
  Flush();
  EXPECT_EQ(Publishes(), before + 1);
  EXPECT_EQ(Done(), 2u);
  EXPECT_EQ(wire_->read_pos(), kRingStart + 2);
  EXPECT_TRUE(Errors().empty());
}

TEST_F(WireDecodeTest, HDoneIsPublishedEvery64RecordsAndAfterEachLongRecord) {
  const uint64_t start = Publishes();
  for (int i = 0; i < 64; ++i) Put(Noop());
  Flush();
  EXPECT_EQ(Publishes(), start + 2);  // after the 64th record and at the end
  EXPECT_EQ(Done(), 128u);

  // A record of 4,097 words (an op without a case: it fails, and is still consumed).
  std::vector<uint32_t> big(4097, 0);
  big[0] = Header(19, 4097);
  const uint64_t before_big = Publishes();
  Put(big);
  Put(Noop());
  Flush();
  EXPECT_EQ(Publishes(), before_big + 2);
  EXPECT_EQ(Done(), 128u + 4097 + 2);
  EXPECT_EQ(Errors(), std::vector<std::string>{"wire: unknown op 19 (len 4097)"});

  std::vector<uint32_t> at_limit(4096, 0);  // 0x1000FF and below: no publish of its own
  at_limit[0] = Header(19, 4096);
  const uint64_t before_limit = Publishes();
  Put(at_limit);
  Flush();
  EXPECT_EQ(Publishes(), before_limit + 1);
}

TEST_F(WireDecodeTest, AWrapEndingAFlushLeavesTheReaderAtBase) {
  writer_->Advance(wire_->layout().ring_words() - 10);
  wire_->Decode(writer_->total(), 0);  // zero words: one corrupt record, then the reader resyncs
  ASSERT_EQ(Errors().size(), 1u);
  ASSERT_EQ(wire_->read_pos(), writer_->pos());
  Put(Noop());
  writer_->Wrap();
  Flush();
  EXPECT_TRUE(Errors().empty());
  EXPECT_EQ(wire_->consumed(), writer_->total());
  EXPECT_EQ(wire_->read_pos(), kRingStart);
  Put(Record(kOpPopScope, {5}));
  Flush();
  EXPECT_EQ(page_->Take(), std::vector<std::string>{
                               R"({"t":"scope","k":5,"m":"popErrorScope: empty stack","c":0})"});
}

TEST_F(WireDecodeTest, AZeroHeaderDropsTheFlushAndTheNextFlushDecodes) {
  Put(Noop());
  writer_->PutRaw(std::vector<uint32_t>{0});
  Put(Record(kOpPopScope, {1}));  // dropped with the rest of the flush
  Flush();
  EXPECT_EQ(Errors(), std::vector<std::string>{"wire: corrupt record 0x0 at 66"});
  EXPECT_EQ(Done(), writer_->total());
  Put(Record(kOpPopScope, {2}));
  Flush();
  EXPECT_EQ(page_->Take(), std::vector<std::string>{
                               R"({"t":"scope","k":2,"m":"popErrorScope: empty stack","c":0})"});
}

struct CorruptRow {
  const char* name;
  std::vector<uint32_t> words;  // written raw at the page's position, then the flush
  std::string error;            // with {pos} standing for the position
};

TEST_F(WireDecodeTest, CorruptRecordsAreReportedAndTheReaderResyncs) {
  const CorruptRow rows[] = {
      {"length zero", {Header(2, 0)}, "wire: corrupt record 0x2 at {pos}"},
      {"longer than the flush", {Header(2, 9), 0}, "wire: corrupt record 0x902 at {pos}"},
      {"past the ring's end", {Header(2, 0xffffff), 0},
       "wire: corrupt record 0xffffff02 at {pos}"},
  };
  for (const CorruptRow& row : rows) {
    SCOPED_TRACE(row.name);
    const uint64_t pos = writer_->pos();
    writer_->PutRaw(row.words);
    Flush();
    std::string expected = row.error;
    expected.replace(expected.find("{pos}"), 5, std::to_string(pos));
    EXPECT_EQ(Errors(), std::vector<std::string>{expected});
    EXPECT_EQ(wire_->consumed(), writer_->total());
    EXPECT_EQ(wire_->read_pos(), writer_->pos());
    Put(Record(kOpPopScope, {7}));
    Flush();
    EXPECT_EQ(page_->Take().size(), 1u);
  }
}

TEST_F(WireDecodeTest, AWrapLongerThanTheFlushIsCorrupt) {
  Put(Noop());
  writer_->PutRaw(std::vector<uint32_t>{Header(1, 1), 0, 0});
  Flush();
  EXPECT_EQ(Errors(), std::vector<std::string>{"wire: corrupt record 0x101 at 66"});
  EXPECT_EQ(wire_->read_pos(), writer_->pos());
}

TEST_F(WireDecodeTest, ResyncAcrossTheWrapFindsThePagesPosition) {
  // The garbage runs past END: the page wrapped, and its next record stands near BASE.
  writer_->Advance(wire_->layout().ring_words() - 100);
  Flush();
  ASSERT_EQ(Errors().size(), 1u);
  writer_->PutRaw(std::vector<uint32_t>{0});
  writer_->Advance(250);
  Flush();
  EXPECT_EQ(Errors().size(), 1u);
  ASSERT_EQ(writer_->pos(), kRingStart + 151);
  EXPECT_EQ(wire_->read_pos(), writer_->pos());
  Put(Record(kOpPopScope, {6}));
  Flush();
  EXPECT_EQ(page_->Take().size(), 1u);
  EXPECT_EQ(Done(), writer_->total());
}

TEST_F(WireDecodeTest, ARecordEndingOnEndContinuesAtBase) {
  const WireLayout& layout = wire_->layout();
  writer_->Advance(layout.ring_words() - 12);
  wire_->Decode(writer_->total(), 0);  // zeros: one corrupt report, then the reader resyncs
  Errors();
  ASSERT_EQ(wire_->read_pos(), layout.ring_end() - 12);
  for (int i = 0; i < 6; ++i) writer_->PutRaw(Noop());  // the last one ends exactly on END
  ASSERT_EQ(writer_->pos(), kRingStart);
  // The reply area behind END holds a word that would read as a long record.
  page_->region->PageWriteWords(layout.ring_end(), std::vector<uint32_t>{Header(2, 50)});
  Put(Record(kOpPopScope, {3}));
  Flush();
  EXPECT_EQ(page_->Take(), std::vector<std::string>{
                               R"({"t":"scope","k":3,"m":"popErrorScope: empty stack","c":0})"});
  EXPECT_EQ(wire_->read_pos(), kRingStart + 2);
}

TEST_F(WireDecodeTest, TargetsMoreThanARingAwayAreIgnored) {
  Put(Noop());
  Flush();
  const uint32_t consumed = wire_->consumed();
  const uint64_t pos = wire_->read_pos();
  const uint32_t ring = static_cast<uint32_t>(wire_->layout().ring_words());
  const uint32_t targets[] = {consumed + ring + 1, consumed - 1, 0x80000000u, consumed - ring};
  for (const uint32_t target : targets) {
    SCOPED_TRACE(target);
    page_->region->PageStoreWord(kHDone, 12345);  // shows whether the host stored H_DONE
    wire_->Decode(target, 0);
    EXPECT_EQ(Errors(), std::vector<std::string>{"wire: flush target " + std::to_string(target) +
                                                 " is not within the ring"});
    EXPECT_EQ(wire_->consumed(), consumed);
    EXPECT_EQ(wire_->read_pos(), pos);
    EXPECT_EQ(Done(), 12345u);
  }
  Put(Record(kOpPopScope, {4}));
  Flush();
  EXPECT_EQ(page_->Take().size(), 1u);
}

TEST_F(WireDecodeTest, AFlushBeforeTheDeviceChangesNothing) {
  WireArgs args;
  auto page = std::make_shared<testing::RecordingPage>();
  args.page = page;
  args.env = testing::MapEnv({{"ZANTREL_WIRE_PIPES", "0"}});
  std::unique_ptr<Wire> wire = Wire::New(std::move(args));
  wire->Decode(5, 0);  // no region yet
  ASSERT_TRUE(wire->ShareBuffer().ok());
  page->region->PageWriteWords(kRingStart, Record(kOpPopScope, {1}));
  page->region->PageStoreWord(kHDone, 77);
  wire->Decode(2, 0);
  EXPECT_EQ(wire->consumed(), 0u);
  EXPECT_EQ(page->region->PageLoadWord(kHDone), 77u);
  EXPECT_TRUE(page->posts.empty());
}

}  // namespace
}  // namespace zantrel_host::wire
