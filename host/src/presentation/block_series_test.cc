#include "host/src/presentation/block_series.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace zantrel_host::presentation {
namespace {

struct Entry {
  uint64_t id = 0;
  int64_t qpc = 0;
};

// Tiny blocks, so that a few entries cross several block boundaries.
using Series = BlockSeries<Entry, 4>;

std::vector<uint64_t> Ids(const Series& series) {
  std::vector<uint64_t> ids;
  for (const Entry& e : series) ids.push_back(e.id);
  return ids;
}

TEST(BlockSeriesTest, KeepsOrderAcrossBlocksAndRunsAfterClearOrRelease) {
  Series series;
  EXPECT_TRUE(series.empty());
  EXPECT_EQ(series.begin(), series.end());

  for (uint64_t id = 1; id <= 10; ++id) series.Push({id, static_cast<int64_t>(id) * 100});
  ASSERT_EQ(series.size(), 10u);
  EXPECT_EQ(Ids(series), (std::vector<uint64_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  EXPECT_EQ(series[4].qpc, 500);
  EXPECT_EQ(series.front().id, 1u);
  EXPECT_EQ(series.back().id, 10u);
  EXPECT_EQ(series.ToVector().size(), 10u);

  // A shorter run, then a longer one, over the kept blocks: nothing of the first run shows.
  series.Clear();
  EXPECT_TRUE(series.empty());
  for (uint64_t id = 21; id <= 23; ++id) series.Push({id, 0});
  EXPECT_EQ(Ids(series), (std::vector<uint64_t>{21, 22, 23}));
  series.Clear();
  for (uint64_t id = 31; id <= 43; ++id) series.Push({id, 0});
  ASSERT_EQ(series.size(), 13u);
  EXPECT_EQ(series.front().id, 31u);
  EXPECT_EQ(series[8].id, 39u);
  EXPECT_EQ(series.back().id, 43u);

  series.Release();
  EXPECT_TRUE(series.empty());
  series.Push({7, 0});
  EXPECT_EQ(Ids(series), (std::vector<uint64_t>{7}));
}

}  // namespace
}  // namespace zantrel_host::presentation
