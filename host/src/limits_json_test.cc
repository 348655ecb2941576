/*
 * Reads limits from both JSON shapes and pins the exact texts of the errors, since those are what
 * the sender of a bad value gets to see.
 */
#include "host/src/limits_json.h"

#include <gtest/gtest.h>

namespace zantrel_host {
namespace {

TEST(LimitsFromJson, ObjectReadsNamedFieldsAndLeavesTheRestUndefined) {
  // 5000000000 does not fit in 32 bits, so it survives only if the field is read as a wide one.
  // The explicit 0 must stay 0 and not turn into the undefined marker.
  auto limits = LimitsFromJson(zb::Json::parse(
      R"({"maxTextureDimension2D": 4096, "maxStorageBufferBindingSize": 5000000000,
          "maxImmediateSize": 0, "noSuchLimit": "ignored"})"));
  ASSERT_TRUE(limits.ok()) << limits.error().message;
  EXPECT_EQ(limits->maxTextureDimension2D, 4096u);
  EXPECT_EQ(limits->maxStorageBufferBindingSize, 5000000000u);
  EXPECT_EQ(limits->maxImmediateSize, 0u);
  EXPECT_EQ(limits->maxTextureDimension1D, WGPU_LIMIT_U32_UNDEFINED);
  EXPECT_EQ(limits->maxBufferSize, WGPU_LIMIT_U64_UNDEFINED);
  EXPECT_EQ(limits->nextInChain, nullptr);
}

TEST(LimitsFromJson, ArrayReadsFieldsInDeclarationOrder) {
  // The 15th field is the first 64-bit one.
  zb::Json array = zb::Json::array();
  // Element i - 1 holds i, so a field's expected value is its place in the record: the 14th reads
  // 14.
  for (int i = 1; i <= 15; ++i) array.push_back(i);
  array[14] = 1ull << 33;
  auto limits = LimitsFromJson(array);
  ASSERT_TRUE(limits.ok()) << limits.error().message;
  EXPECT_EQ(limits->maxTextureDimension1D, 1u);
  EXPECT_EQ(limits->maxUniformBuffersPerShaderStage, 14u);
  EXPECT_EQ(limits->maxUniformBufferBindingSize, 1ull << 33);
  // The 16th field lies just past the end of the array and keeps its marker.
  EXPECT_EQ(limits->maxStorageBufferBindingSize, WGPU_LIMIT_U64_UNDEFINED);
}

TEST(LimitsFromJson, RefusesWhatTheStrictReadersRefuse) {
  // An integer out of range is an invalid value, while a float or a string is an invalid type.
  // 4294967296 is 2^32, one more than the largest u32.
  struct Case {
    const char* json;
    const char* message;
  } cases[] = {
      {R"({"maxBindGroups": 4.0})", "invalid type: float 4.0, expected u32"},
      {R"({"maxBindGroups": -1})", "invalid value: integer -1, expected u32"},
      {R"({"maxBindGroups": 4294967296})", "invalid value: integer 4294967296, expected u32"},
      {R"({"maxBufferSize": "big"})", "invalid type: string \"big\", expected u64"},
      {R"("limits")", "invalid type: string \"limits\", expected struct WGPULimits"},
      {R"(7)", "invalid type: integer 7, expected struct WGPULimits"},
  };
  for (const auto& c : cases) {
    auto limits = LimitsFromJson(zb::Json::parse(c.json));
    ASSERT_FALSE(limits.ok()) << c.json;
    EXPECT_EQ(limits.error().message, c.message) << c.json;
  }
  zb::Json too_long = zb::Json::array();
  // Each 1 would be accepted on its own, so only the length, one above the field count, can cause
  // the error.
  for (int i = 0; i < 33; ++i) too_long.push_back(1);
  auto limits = LimitsFromJson(too_long);
  ASSERT_FALSE(limits.ok());
  EXPECT_EQ(limits.error().message, "invalid length 33, expected at most 32 elements");
}

}  // namespace
}  // namespace zantrel_host
