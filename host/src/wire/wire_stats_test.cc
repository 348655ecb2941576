// The wire's reports on the Null back end: the host statistics from decoded records, what a
// reset clears and keeps, the memory report, and the shared-buffer probe on and off the origin.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/src/wire/opcodes.h"
#include "host/src/wire/testing/standin_vendor.h"
#include "host/src/wire/testing/wire_fixture.h"

namespace zantrel_host::wire {
namespace {

using namespace testing;  // NOLINT: ids and record helpers of the fixture

class WireStatsTest : public WireFixture {};

// With no flush to divide by, wordsPerFlush must come out as 0.0, and the "flush" and "prof"
// summaries are null when they have no samples, not objects full of zeros.
TEST_F(WireStatsTest, BeforeAnyFlushEveryCountIsZero) {
  const Json stats = wire_->host_stats();
  EXPECT_EQ(stats["wordsPerFlush"], 0.0);
  EXPECT_EQ(stats["flushes"], 0);
  EXPECT_TRUE(stats["flush"].is_null());
  EXPECT_TRUE(stats["prof"].is_null());
  EXPECT_EQ(stats["pipes"]["workers"], 0);
  EXPECT_TRUE(wire_->memory_report().is_null());
}

// Each figure is read before and after the reset, so a zero afterwards proves clearing, and an
// unchanged value proves that reset_stats left the figure alone.
TEST_F(WireStatsTest, AResetClearsTheMeasuredWindowAndKeepsTheRest) {
  auto upscalers = std::make_shared<StandinUpscalerHost>();
  upscalers->copy = false;
  upscaler_host_ = upscalers;
  Build({{"ZANTREL_WIRE_PIPES", "0"}});
  // Slot 40 holds the acceleration structure that the BUILD_AS record below names in its fourth
  // word.
  wire_->SetSlot(40, TlasSlot{});
  Put(JsonRecord(kOpCreate, 1, 50, R"({"size": 16, "usage": 8})"));
  Put(JsonRecord(kOpCreate, 1, 51, R"({"size": 16, "usage": 8})"));
  Put(JsonRecord(kOpUp, 2, 0, R"({"kind":"fsr","w":8,"h":8})"));
  Put(Record(kOpBuildAs, {kEncoderId, 0, 1, 40, 0}));  // reported: no acceleration structures
  Flush();
  // The evaluate goes into a second flush, after the record that created upscaler 1 has been
  // decoded.
  Put(Record(kOpUpEval, {1, kTextureId, kTextureId, kTextureId, kTextureId, 0, 0, 0, 0, 0, 0, 0,
                         0, 0, 0, 0, 0}));
  Flush();
  ASSERT_EQ(Errors().size(), 1u);

  const Json before = wire_->host_stats();
  EXPECT_EQ(before["flushes"], 2);
  // Four records in the first flush (two creates, the upscaler, BUILD_AS) and the evaluate in the
  // second make five.
  EXPECT_EQ(before["records"], 5);
  EXPECT_EQ(before["errors"], 1);
  EXPECT_EQ(before["flush"]["n"], 2);
  EXPECT_EQ(before["upscalerEvaluates"], 1);
  EXPECT_EQ(before["upscalersLive"], 1);
  EXPECT_EQ(before["perFrame"]["creates"].dump(), R"({"1":2.0})");  // no presents: F is 1
  // The build counts as one although its record was reported as an error.
  EXPECT_EQ(before["pipes"]["asBuilds"], 1);
  EXPECT_GT(before["wordsPerFlush"].get<double>(), 0);

  wire_->reset_stats();
  const Json after = wire_->host_stats();
  EXPECT_EQ(after["flushes"], 0);
  EXPECT_EQ(after["records"], 0);
  EXPECT_EQ(after["errors"], 0);
  EXPECT_TRUE(after["flush"].is_null());
  EXPECT_EQ(after["upscalerEvaluates"], 0);
  // Kinds without a creation are left out, so a cleared table prints as an empty object and not as
  // "1":0.0.
  EXPECT_EQ(after["perFrame"]["creates"].dump(), "{}");
  EXPECT_EQ(after["wordsPerFlush"], 0.0);
  // Kept: the document's upscalers and the BUILD_AS figures.
  EXPECT_EQ(after["upscalersLive"], 1);
  EXPECT_EQ(after["pipes"]["asBuilds"], 1);
  // The time is measured and differs from run to run, so it is compared with the earlier reading
  // and not with a constant.
  EXPECT_EQ(after["pipes"]["asBuildMs"], before["pipes"]["asBuildMs"]);
}

// Per-frame figures are window totals divided by the frame count: 10 creates / 4 frames = 2.5, and
// 1 drop / 4 = 0.25.
TEST_F(WireStatsTest, PerFrameFiguresAreDividedByTheStatisticsFrames) {
  // Without a canvas each ON_DONE ends a statistics frame: ten buffers over four frames.
  for (uint32_t i = 0; i < 10; ++i) {
    Put(JsonRecord(kOpCreate, 1, 50 + i, R"({"size": 16, "usage": 8})"));
  }
  for (uint32_t k = 1; k <= 4; ++k) Put(Record(kOpOnDone, {k}));
  // The drop follows the last ON_DONE, so it falls in no finished frame, yet it still counts in
  // the total that is divided.
  Put(Record(kOpDrop, {50}));
  Flush();
  const Json stats = wire_->host_stats();
  EXPECT_EQ(stats["frames"], 4);
  EXPECT_EQ(stats["perFrame"]["creates"].dump(), R"({"1":2.5})");
  EXPECT_EQ(stats["perFrame"]["drops"], 0.25);
  EXPECT_EQ(stats["frame"]["n"], 4);
  wire_->reset_stats();
  // After the reset there are no frames either, and the division must still give 0.0 for the
  // drops.
  EXPECT_EQ(wire_->host_stats()["frames"], 0);
  EXPECT_TRUE(wire_->host_stats()["frame"].is_null());
  EXPECT_EQ(wire_->host_stats()["perFrame"]["drops"], 0.0);
}

// The reports are compared as text, which also fixes the key order: size, created, post, err, as
// the probe sets them.
TEST_F(WireStatsTest, TheProbeMakesAndPostsBuffersOnlyOnTheAllowedOrigin) {
  const std::vector<uint64_t> sizes{4096, 1 << 20};
  // Posts made before the probe are counted first, so the check below sees only the two that the
  // probe adds.
  const size_t posts_before = page_->region_posts.size();
  EXPECT_EQ(wire_->probe_shared_buffers(sizes).dump(),
            R"([{"size":4096,"created":true,"post":true,"err":null},)"
            R"({"size":1048576,"created":true,"post":true,"err":null}])");
  ASSERT_EQ(page_->region_posts.size(), posts_before + 2);
  EXPECT_EQ(page_->region_posts.back(), R"({"probe":1048576})");
  // The wire's own region is untouched by the probes.
  EXPECT_EQ(page_->region->SizeBytes(), wire_->layout().total_bytes());

  // Both errors are set at once: a failed creation skips the post, so only the creation's message
  // appears and the entry has no "post" key.
  page_->post_error = "the page is gone";
  page_->create_error = "no memory";
  EXPECT_EQ(wire_->probe_shared_buffers(std::vector<uint64_t>{64}).dump(),
            R"([{"size":64,"created":false,"err":"no memory"}])");
  // The post error is still set, so now the region is made and the post fails.
  page_->create_error.reset();
  EXPECT_EQ(wire_->probe_shared_buffers(std::vector<uint64_t>{64}).dump(),
            R"([{"size":64,"created":true,"post":false,"err":"the page is gone"}])");

  // The origin is checked before any size is tried, so the result is an empty array, not a list of
  // failed entries.
  page_->origin_allowed = false;
  EXPECT_EQ(wire_->probe_shared_buffers(sizes).dump(), "[]");
}

}  // namespace
}  // namespace zantrel_host::wire
