#include "host/src/wire/reply_area.h"

#include <gtest/gtest.h>

#include "host/src/wire/error_chain.h"
#include "host/src/wire/error_scopes.h"
#include "host/src/wire/layout.h"

namespace zantrel_host::wire {
namespace {

TEST(ReplyAreaTest, PlacementRows) {
  ReplyArea area(kReplyBytes);
  ASSERT_EQ(area.Place(8), 0u);
  area.Acknowledge(1);
  EXPECT_EQ(area.Place(100), 8u);  // at cursor 8
  EXPECT_EQ(area.cursor(), 112u);
  area.Acknowledge(2);
  EXPECT_EQ(area.Place(kReplyBytes), 0u);  // does not fit behind the cursor: from 0
  area.Acknowledge(3);
  EXPECT_EQ(area.Place(kReplyBytes + 1), std::nullopt);  // "big"
  EXPECT_EQ(area.placed(), 3u);
}

TEST(ReplyAreaTest, UnacknowledgedBytesAreNeverOverwritten) {
  ReplyArea area(1000);
  ASSERT_EQ(area.Place(600), 0u);
  // Wraps to 0 and would overlap the first reply, which the page has not copied yet.
  EXPECT_EQ(area.Place(600), std::nullopt);
  EXPECT_EQ(area.Place(300), 600u);  // behind it is free
  area.Acknowledge(1);               // the first is copied; the second not yet
  EXPECT_EQ(area.Place(700), std::nullopt);  // from 0 it would reach into the second
  area.Acknowledge(2);
  EXPECT_EQ(area.Place(700), 0u);
}

TEST(ReplyAreaTest, EmptyRepliesCountAndAHelloStartsOver) {
  ReplyArea area(1000);
  ASSERT_EQ(area.Place(900), 0u);
  area.CountEmpty();  // a shadow map's reply carries "n" too
  EXPECT_EQ(area.placed(), 2u);
  area.Acknowledge(1);
  EXPECT_EQ(area.held(), 0u);
  ASSERT_EQ(area.Place(900), 0u);
  area.Reset();
  EXPECT_EQ(area.placed(), 0u);
  EXPECT_EQ(area.Place(900), 0u);
}

TEST(ReplyAreaTest, CountsWrapAround) {
  ReplyArea area(100);
  for (uint32_t i = 0; i < 5; ++i) area.CountEmpty();
  area.Acknowledge(5);
  // Counts modulo 2^32: an acknowledgement "behind" the held number frees nothing.
  ASSERT_TRUE(area.Place(50).has_value());
  area.Acknowledge(0xfffffff0u);
  EXPECT_EQ(area.held(), 1u);
  area.Acknowledge(6);
  EXPECT_EQ(area.held(), 0u);
}

TEST(ErrorClassTest, OutOfMemoryTextsAreClassOne) {
  EXPECT_EQ(ClassOfText("Buffer allocation: OUT OF MEMORY"), 1u);
  EXPECT_EQ(ClassOfText("Not Enough Memory for the texture"), 1u);
  EXPECT_EQ(ClassOfText("invalid binding"), 0u);
}

TEST(ErrorChainTest, RepeatedSourcesAreLeftOut) {
  const std::string_view chain[] = {"validating draw: missing bind group", "missing bind group",
                                    "while encoding"};
  EXPECT_EQ(ErrorChainText(chain), "validating draw: missing bind group: while encoding");
  const std::string_view one[] = {"alone"};
  EXPECT_EQ(ErrorChainText(one), "alone");
}

}  // namespace
}  // namespace zantrel_host::wire
