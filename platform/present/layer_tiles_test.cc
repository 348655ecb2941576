/*
 * Checks VisibleTileRuns on small pictures built in memory, comparing the exact rectangles and
 * their order. Most pictures are clear apart from a few chosen pixels, placed at tile borders and
 * picture edges where joining and cutting matter.
 */
#include "platform/present/layer_tiles.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zpresent {
namespace {

struct Pixel {
  uint32_t x, y;
  uint8_t value[4];
};

// Starts from a fully clear picture and writes the listed pixels over it; their coordinates must
// lie inside the picture.
LayerImage Picture(uint32_t width, uint32_t height, const std::vector<Pixel>& pixels) {
  LayerImage image;
  image.width = width;
  image.height = height;
  image.rgba.assign(static_cast<size_t>(width) * height * 4, 0);
  for (const Pixel& p : pixels) {
    for (int i = 0; i < 4; ++i) {
      image.rgba[(static_cast<size_t>(p.y) * width + p.x) * 4 + i] = p.value[i];
    }
  }
  return image;
}

TEST(LayerTilesTest, RunsCoverTheTilesWithAVisiblePixelAndNothingElse) {
  struct Case {
    std::string name;
    LayerImage image;
    std::vector<LayerRect> runs;
  };
  // At 100x70 with the default tile of 32 there are 4 columns and 3 rows of tiles, the last ones 4
  // pixels wide and 6 high. Pixel (40, 33) falls in column 1, row 1, which gives {32, 32, 64, 64}.
  const std::vector<Case> cases = {
      {"clear", Picture(100, 70, {}), {}},
      {"empty", LayerImage{}, {}},
      // Any non-zero byte counts: a colour without alpha still changes the frame under it.
      {"one texel", Picture(100, 70, {{40, 33, {0, 0, 0, 1}}}), {{32, 32, 64, 64}}},
      {"colour only", Picture(100, 70, {{0, 0, {9, 0, 0, 0}}}), {{0, 0, 32, 32}}},
      // Adjacent tiles of a row join; a gap splits them; the picture's edges cut the last ones.
      {"row with a gap",
       Picture(100, 70, {{31, 5, {1, 1, 1, 255}}, {32, 5, {1, 1, 1, 255}}, {99, 0, {0, 0, 0, 7}}}),
       {{0, 0, 64, 32}, {96, 0, 100, 32}}},
      {"last row", Picture(100, 70, {{5, 69, {0, 0, 0, 255}}}), {{0, 64, 32, 70}}},
      {"two rows", Picture(100, 70, {{70, 10, {1, 2, 3, 4}}, {70, 40, {1, 2, 3, 4}}}),
       {{64, 0, 96, 32}, {64, 32, 96, 64}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(VisibleTileRuns(c.image), c.runs) << c.name;
  }
}

TEST(LayerTilesTest, AnOpaquePictureIsOneRunPerRowOfTiles) {
  LayerImage image = Picture(70, 40, {});
  image.rgba.assign(image.rgba.size(), 255);
  EXPECT_EQ(VisibleTileRuns(image, 32),
            (std::vector<LayerRect>{{0, 0, 70, 32}, {0, 32, 70, 40}}));
  // With tile 16, rows of tiles start at 0, 16 and 32, so a height of 40 gives three runs.
  EXPECT_EQ(VisibleTileRuns(image, 16).size(), 3u);
}

}  // namespace
}  // namespace zpresent
