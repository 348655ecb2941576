// The feature table between Dawn's features and the feature words and names.
#include "webgpu/feature_words.h"

#include <gtest/gtest.h>

#include <set>

#include "webgpu/feature_table_gen.h"

namespace zwebgpu {
namespace {

// Pins name, bit and Dawn feature together for a sample of rows, since a shifted bit would change
// the meaning of a stored set.
TEST(FeatureWordsTest, WebGpuFeaturesTakeTheirBitsOfWordOne) {
  struct Case {
    const char* name;
    int bit;
    std::optional<WGPUFeatureName> dawn;
  } cases[] = {
      {"depth-clip-control", 0, WGPUFeatureName_DepthClipControl},
      {"depth32float-stencil8", 1, WGPUFeatureName_Depth32FloatStencil8},
      {"texture-compression-bc", 2, WGPUFeatureName_TextureCompressionBC},
      {"timestamp-query", 7, WGPUFeatureName_TimestampQuery},
      {"rg11b10ufloat-renderable", 10, WGPUFeatureName_RG11B10UfloatRenderable},
      {"bgra8unorm-storage", 11, WGPUFeatureName_BGRA8UnormStorage},
      {"dual-source-blending", 14, WGPUFeatureName_DualSourceBlending},
      {"clip-distances", 15, WGPUFeatureName_ClipDistances},
      {"immediates", 16, std::nullopt},
      {"primitive-index", 17, std::nullopt},
  };
  for (const Case& c : cases) {
    // The bit goes in the second word: clip-distances, bit 15, gives {0, 0x8000}.
    FeatureWords words{0, uint64_t{1} << c.bit};
    EXPECT_EQ(FeatureWordsOfName(c.name), words) << c.name;
    if (c.dawn) {
      EXPECT_EQ(FeatureWordsOfDawn(*c.dawn), words) << c.name;
      EXPECT_EQ(DawnFeaturesOf(words), std::vector<WGPUFeatureName>{*c.dawn}) << c.name;
    } else {
      // A feature Dawn lacks still has a name and a bit, but converts to an empty list.
      EXPECT_TRUE(DawnFeaturesOf(words).empty()) << c.name;
    }
  }
  FeatureWords all;
  for (const FeatureRow& row : FeatureRows()) {
    if (row.word == FeatureWord::kWebGpu) all |= row.words();
  }
  // 0x3FFFF is bits 0 to 17, so a missing row or one past bit 17 fails here.
  EXPECT_EQ(all.webgpu, kWebGpuFeatureMask);
}

TEST(FeatureWordsTest, NativeFeaturesAndRayQueries) {
  EXPECT_EQ(FeatureWordsOfName("experimental-ray-query"), kRayQueryFeature);
  EXPECT_TRUE(DawnFeaturesOf(kRayQueryFeature).empty());
  auto sync = FeatureWordsOfDawn(WGPUFeatureName_ImplicitDeviceSynchronization);
  // Stops the test before the dereference below.
  ASSERT_TRUE(sync.has_value());
  // Shows that the feature's bit is in word 0.
  EXPECT_EQ(sync->webgpu, 0u);
  EXPECT_EQ(FeatureWordsOfName("implicit-device-synchronization"), sync);
  // No Dawn feature lands on bit 31 (external textures) or 32 (ray queries) of word 0.
  for (const FeatureRow& row : FeatureRows()) {
    // Bit numbers repeat between the words, so the word is checked too; a row without a Dawn
    // feature may use 31 or 32.
    if (row.dawn && row.word == FeatureWord::kNative) {
      EXPECT_NE(row.bit, 31) << row.name;
      EXPECT_NE(row.bit, 32) << row.name;
    }
  }
  EXPECT_EQ(FeatureWordsOfName("no-such-feature"), std::nullopt);
}

TEST(FeatureWordsTest, NamesComeInTableOrderNativeFirst) {
  FeatureWords words = kRayQueryFeature;
  words.webgpu = 0x1 | 0x4 | 0x80;  // depth-clip-control, texture-compression-bc, timestamp-query
  // The ray query's bit number, 32, is higher than 0, 2 and 7, yet its name leads because word 0
  // comes before word 1.
  EXPECT_EQ(FeatureNamesOf(words),
            (std::vector<std::string_view>{"experimental-ray-query", "depth-clip-control",
                                           "texture-compression-bc", "timestamp-query"}));
  // Dawn's features and back.
  const WGPUFeatureName dawn[] = {WGPUFeatureName_TimestampQuery, WGPUFeatureName_Subgroups,
                                  WGPUFeatureName_DepthClipControl};
  // The input runs timestamp, subgroups, depth clip, and both results below follow the table
  // instead. Subgroups leads as a native feature; the other two follow by bits 0 and 7.
  FeatureWords from_dawn = FeatureWordsOfDawn(dawn);
  EXPECT_EQ(FeatureNamesOf(from_dawn),
            (std::vector<std::string_view>{"subgroups", "depth-clip-control", "timestamp-query"}));
  EXPECT_EQ(DawnFeaturesOf(from_dawn),
            (std::vector<WGPUFeatureName>{WGPUFeatureName_Subgroups,
                                          WGPUFeatureName_DepthClipControl,
                                          WGPUFeatureName_TimestampQuery}));
}

TEST(FeatureWordsTest, EveryNameRoundTrips) {
  for (const FeatureRow& row : FeatureRows()) {
    const std::optional<FeatureWords> words = FeatureWordsOfName(row.name);
    ASSERT_TRUE(words.has_value()) << row.name;
    EXPECT_EQ(*words, row.words()) << row.name;
    // Two rows sharing a bit would return two names here.
    EXPECT_EQ(FeatureNamesOf(*words), std::vector<std::string_view>{row.name}) << row.name;
    if (row.dawn) {
      EXPECT_EQ(FeatureWordsOfDawn(*row.dawn), words) << row.name;
    }
  }
}

// The lookups return the first match, so a second row with the same name or Dawn feature could not
// be reached by it.
TEST(FeatureWordsTest, EveryRowIsDistinct) {
  std::set<std::string_view> names;
  // The word is part of the key because the same bit number may occur once in each word.
  std::set<std::pair<FeatureWord, int>> bits;
  std::set<int> dawn;
  for (const FeatureRow& row : FeatureRows()) {
    EXPECT_TRUE(names.insert(row.name).second) << row.name;
    EXPECT_TRUE(bits.insert({row.word, row.bit}).second) << row.name;
    // Several rows may lack a Dawn feature, so the empty value is not counted as a duplicate.
    if (row.dawn) {
      EXPECT_TRUE(dawn.insert(*row.dawn).second) << row.name;
    }
  }
}

}  // namespace
}  // namespace zwebgpu
