// The hand-off's inline-first list: values stay in order across the move to the heap, erase and
// clear release what they drop, and a moved-from list is empty.
#include "kestrine/small_list.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace kestrine {
namespace {

std::vector<int> Values(const SmallList<std::shared_ptr<int>, 2>& list) {
  std::vector<int> values;
  for (const auto& value : list) values.push_back(*value);
  return values;
}

TEST(SmallListTest, KeepsOrderAcrossTheMoveToTheHeapAndReleasesWhatItDrops) {
  auto watched = std::make_shared<int>(1);
  for (const int count : {1, 2, 3, 5}) {  // inline, full, just spilled, well past
    SCOPED_TRACE(count);
    SmallList<std::shared_ptr<int>, 2> list;
    list.push_back(watched);
    for (int i = 2; i <= count; ++i) list.push_back(std::make_shared<int>(i));
    std::vector<int> expected;
    for (int i = 1; i <= count; ++i) expected.push_back(i);
    EXPECT_EQ(Values(list), expected);
    EXPECT_EQ(watched.use_count(), 2);

    list.erase(list.begin());  // the first value goes, the rest move up
    expected.erase(expected.begin());
    EXPECT_EQ(Values(list), expected);
    EXPECT_EQ(watched.use_count(), 1);

    list.push_back(watched);
    SmallList<std::shared_ptr<int>, 2> moved(std::move(list));
    EXPECT_TRUE(list.empty());  // NOLINT: moved-from on purpose
    expected.push_back(1);
    EXPECT_EQ(Values(moved), expected);
    moved.clear();
    EXPECT_TRUE(moved.empty());
    EXPECT_EQ(watched.use_count(), 1);
  }
}

}  // namespace
}  // namespace kestrine
