// The limits record read from JSON by name or by position, and written back under the 57 names.
#include "webgpu/limits_json.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zwebgpu {
namespace {

// A record whose every field differs from its default and from every other field, with the
// 64-bit fields beyond 32 bits.
LimitsRecord Distinct() {
  LimitsRecord limits;
  // Counts the rows from 1 to 57, so a field's value tells its place: a 32-bit row holds the plain
  // count and a wide one 2^40 plus the count. A mix-up of two rows, or a wide field cut to 32
  // bits, then shows as inequality.
  uint64_t value = 1;
  for (const LimitRow& row : LimitRows()) {
    row.Set(limits, row.wide() ? (uint64_t{1} << 40) + value : value);
    ++value;
  }
  return limits;
}

TEST(LimitsJsonTest, ObjectReadsNamedFieldsKeepsDefaultsAndIgnoresUnknownNames) {
  // 5000000000 fits only a 64-bit field, and 4294967295 is the largest value a 32-bit one takes.
  // The last two names differ from maxBindGroups by a capital letter and by a trailing space, so
  // they prove that names must match exactly.
  auto limits = LimitsFromJson(zb::Json::parse(
      R"({"maxTextureDimension2D": 4096, "maxStorageBufferBindingSize": 5000000000,
          "maxBindingArrayElementsPerShaderStage": 7, "maxRayRecursionDepth": 4294967295,
          "noSuchLimit": "ignored", "MaxBindGroups": 1, "maxBindGroups ": 2})"));
  ASSERT_TRUE(limits.ok()) << limits.error().message;
  // Starts from the defaults, so the comparison also covers the fields the JSON leaves out;
  // maxBindGroups must not have become 1 or 2.
  LimitsRecord expected;
  expected.maxTextureDimension2D = 4096;
  expected.maxStorageBufferBindingSize = 5000000000;
  expected.maxBindingArrayElementsPerShaderStage = 7;
  expected.maxRayRecursionDepth = 4294967295;
  EXPECT_EQ(*limits, expected);

  auto empty = LimitsFromJson(zb::Json::object());
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(*empty, LimitsRecord{});
}

TEST(LimitsJsonTest, ArrayReadsFieldsInTheRecordsOrder) {
  // The 18th field is the first 64-bit one; the fields after the array keep their defaults.
  zb::Json array = zb::Json::array();
  // Each element equals its 1-based place, so the field at place 14 must read 14.
  for (int i = 1; i <= 18; ++i) array.push_back(i);
  // Index 17 is place 18. 2^33 would be refused by a 32-bit field, so success shows that the wide
  // reader was used there.
  array[17] = uint64_t{1} << 33;
  auto limits = LimitsFromJson(array);
  ASSERT_TRUE(limits.ok()) << limits.error().message;
  EXPECT_EQ(limits->maxTextureDimension1D, 1u);
  EXPECT_EQ(limits->maxUniformBuffersPerShaderStage, 14u);
  EXPECT_EQ(limits->maxBindingArraySamplerElementsPerShaderStage, 17u);
  EXPECT_EQ(limits->maxUniformBufferBindingSize, uint64_t{1} << 33);
  EXPECT_EQ(limits->maxStorageBufferBindingSize, LimitsRecord{}.maxStorageBufferBindingSize);
  EXPECT_EQ(limits->maxRayRecursionDepth, 0u);

  // An array of exactly 57 elements is the longest one accepted; the refusal of 58 is tested
  // below.
  zb::Json full = zb::Json::array();
  for (const LimitRow& row : LimitRows()) full.push_back(row.Get(Distinct()));
  auto all = LimitsFromJson(full);
  ASSERT_TRUE(all.ok()) << all.error().message;
  EXPECT_EQ(*all, Distinct());
}

TEST(LimitsJsonTest, RefusesWhatTheStrictReadersRefuse) {
  struct Case {
    const char* json;
    const char* message;
  } cases[] = {
      {R"({"maxBindGroups": 4.0})", "invalid type: float 4.0, expected u32"},
      {R"({"maxBindGroups": -1})", "invalid value: integer -1, expected u32"},
      {R"({"maxBindGroups": 4294967296})", "invalid value: integer 4294967296, expected u32"},
      {R"({"maxMeshOutputLayers": 4294967296})",
       "invalid value: integer 4294967296, expected u32"},
      {R"({"maxBindGroups": null})", "invalid type: null, expected u32"},
      {R"({"maxBufferSize": -5})", "invalid value: integer -5, expected u64"},
      {R"({"maxBufferSize": "big"})", "invalid type: string \"big\", expected u64"},
      {R"([1, 2.5])", "invalid type: float 2.5, expected u32"},
      {R"("limits")", "invalid type: string \"limits\", expected struct Limits"},
      {R"(7)", "invalid type: integer 7, expected struct Limits"},
      {R"(null)", "invalid type: null, expected struct Limits"},
  };
  // The cases cover a float with an integral value, the first integer past 32 bits, and a bad
  // second element that fails the array although the first was read. The last three are neither
  // object nor array, so they fail before any row is looked at.
  for (const auto& c : cases) {
    auto limits = LimitsFromJson(zb::Json::parse(c.json));
    ASSERT_FALSE(limits.ok()) << c.json;
    EXPECT_EQ(limits.error().message, c.message) << c.json;
    EXPECT_EQ(limits.error().kind, zb::ErrorKind::kInvalidInput) << c.json;
  }
  // Every element is a valid 1, so only the length can cause the failure.
  zb::Json too_long = zb::Json::array();
  for (int i = 0; i < 58; ++i) too_long.push_back(1);
  auto limits = LimitsFromJson(too_long);
  ASSERT_FALSE(limits.ok());
  EXPECT_EQ(limits.error().message, "invalid length 58, expected at most 57 elements");
}

TEST(LimitsJsonTest, WritesEveryFieldByNameInOrderAndReadsItBack) {
  const zb::Json json = LimitsToJson(Distinct());
  ASSERT_TRUE(json.is_object());
  std::vector<std::string> keys;
  for (const auto& [key, value] : json.items()) {
    keys.push_back(key);
    // Values must be stored as unsigned numbers, not as signed ones that happen to be positive.
    EXPECT_TRUE(value.is_number_unsigned()) << key;
  }
  std::vector<std::string> names;
  for (const LimitRow& row : LimitRows()) names.emplace_back(row.name);
  // Comparing vectors checks the order and the count as well as the names, so the JSON object has
  // to keep its keys in insertion order.
  EXPECT_EQ(keys, names);
  // maxBufferSize is wide and stands in row 21, hence 2^40 + 21; the last row is a 32-bit one and
  // holds its plain count, 57.
  EXPECT_EQ(json["maxBufferSize"], (uint64_t{1} << 40) + 21);
  EXPECT_EQ(json["maxRayRecursionDepth"], 57u);

  auto back = LimitsFromJson(json);
  ASSERT_TRUE(back.ok()) << back.error().message;
  EXPECT_EQ(*back, Distinct());
  EXPECT_EQ(LimitsToJson(LimitsRecord{})["maxNonSamplerBindings"], 1000000u);
}

}  // namespace
}  // namespace zwebgpu
