// The limits record: its defaults, its mapping onto Dawn's record, the reading of a device
// request's required limits and the rule that a request never gets less than the defaults.
#include "webgpu/limits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>

namespace zwebgpu {
namespace {

// Looks up a sample of rows by name for their default and width, then checks the table as a whole:
// its size, its two ends and the direction of each row.
TEST(LimitsTest, DefaultsOfTheRecord) {
  struct Case {
    const char* name;
    uint64_t value;
    bool wide;
  } cases[] = {
      {"maxTextureDimension1D", 8192, false},
      {"maxTextureDimension3D", 2048, false},
      {"maxBindGroups", 4, false},
      {"maxBindGroupsPlusVertexBuffers", 24, false},
      {"maxBindingArrayElementsPerShaderStage", 0, false},
      {"maxUniformBufferBindingSize", 65536, true},
      {"maxStorageBufferBindingSize", 134217728, true},
      {"maxBufferSize", 268435456, true},
      {"minUniformBufferOffsetAlignment", 256, false},
      {"minStorageBufferOffsetAlignment", 256, false},
      {"maxColorAttachmentBytesPerSample", 32, false},
      {"maxComputeWorkgroupSizeZ", 64, false},
      {"maxComputeWorkgroupsPerDimension", 65535, false},
      {"maxImmediateSize", 0, false},
      {"maxNonSamplerBindings", 1000000, false},
      {"maxBuffersAndAccelerationStructuresPerShaderStage", 28, false},
      {"maxRayRecursionDepth", 0, false},
  };
  for (const Case& c : cases) {
    const LimitRow* row = LimitRowOf(c.name);
    // Stops the test here on an unknown name, since the next lines dereference the row.
    ASSERT_NE(row, nullptr) << c.name;
    EXPECT_EQ(row->default_value(), c.value) << c.name;
    EXPECT_EQ(row->wide(), c.wide) << c.name;
  }
  // The JSON tests build on this count: they expect 57 as the last value and refuse an array of
  // 58.
  EXPECT_EQ(LimitRows().size(), 57u);
  EXPECT_EQ(LimitRows().front().name, "maxTextureDimension1D");
  EXPECT_EQ(LimitRows().back().name, "maxRayRecursionDepth");
  // Only the alignments are better when smaller.
  std::set<std::string> lower;
  // The direction decides how NoWorseThanDefaults compares a field, so a new row marked kLower has
  // to be added to the expected set.
  for (const LimitRow& row : LimitRows()) {
    if (row.better == Better::kLower) lower.insert(std::string(row.name));
  }
  EXPECT_EQ(lower, (std::set<std::string>{"minStorageBufferOffsetAlignment",
                                          "minUniformBufferOffsetAlignment"}));
  // The lookup is case-sensitive.
  EXPECT_EQ(LimitRowOf("MaxBindGroups"), nullptr);
}

TEST(LimitsTest, EveryFieldOfDawnsRecordMapsOnce) {
  // Every byte of Dawn's fields set: a field the table left out comes back as 0, and one mapped
  // twice leaves another out.
  WGPULimits dawn;
  // Each 32-bit field becomes 0x11111111 and each 64-bit one 0x1111111111111111, so a wide field
  // read through 32 bits would lose its upper half and fail below.
  std::memset(&dawn, 0x11, sizeof dawn);
  // The fill also overwrote the chain pointer, which would then lead to an arbitrary address; it
  // has to be null again before the record is used.
  dawn.nextInChain = nullptr;
  const LimitsRecord limits = LimitsFromDawn(dawn);
  size_t mapped = 0;
  for (const LimitRow& row : LimitRows()) {
    if (!row.in_dawn()) {
      EXPECT_EQ(row.Get(limits), 0u) << row.name;  // Dawn offers none of what they limit
      continue;
    }
    ++mapped;
    EXPECT_EQ(row.Get(limits), row.wide() ? 0x1111111111111111u : 0x11111111u) << row.name;
  }
  // The other 25 of the 57 rows took the branch that expects 0.
  EXPECT_EQ(mapped, 32u);
  // The way back is checked by bytes: 29 * 4 + 3 * 8 = 140 bytes must carry the pattern again, and
  // a field that is not written back lowers the count. The 29 and 3 fields add up to the 32 mapped
  // rows.
  const WGPULimits back = DawnLimitsOf(limits);
  const auto* bytes = reinterpret_cast<const unsigned char*>(&back);
  // Dawn's record holds 29 32-bit and 3 64-bit fields after its chain pointer.
  EXPECT_EQ(std::count(bytes, bytes + sizeof back, 0x11), 29 * 4 + 3 * 8);
  EXPECT_EQ(back.nextInChain, nullptr);
}

TEST(LimitsTest, RequiredLimitsAreReadByName) {
  // The misspelt maxBindGroupz has no value, which is an error for a known limit, yet the read
  // succeeds: an unknown name is skipped whatever it holds. 4294967296 is accepted because
  // maxBufferSize is wide.
  auto read = LimitsFromRequired({{"maxBindGroups", 6},
                                  {"maxBufferSize", uint64_t{4294967296}},
                                  {"maxBindGroupz", std::nullopt},
                                  {"MaxBindGroups", 9},
                                  {"maxTlasInstanceCount", 12}});
  ASSERT_TRUE(read.ok()) << read.error().message;
  // Fields that were not asked for must equal the defaults, and the 9 given under the wrongly
  // capitalised name must not replace the 6.
  LimitsRecord expected;
  expected.maxBindGroups = 6;
  expected.maxBufferSize = 4294967296;
  expected.maxTlasInstanceCount = 12;
  EXPECT_EQ(*read, expected);
  // A request without limits yields the plain default record.
  auto none = LimitsFromRequired({});
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(*none, LimitsRecord{});
}

TEST(LimitsTest, RequiredLimitsThatCannotBeRead) {
  // The expected type in each text follows the row's width. The wording differs from that of the
  // JSON reader: a missing value is a unit value rather than null, and the integer stands between
  // backquotes. The last two cases hold the same pair of bad limits in both orders, and the first
  // one listed gives the message.
  struct Case {
    RequiredLimits required;
    const char* message;
  } cases[] = {
      {{{"maxBindGroups", std::nullopt}}, "invalid type: unit value, expected u32"},
      {{{"maxBufferSize", std::nullopt}}, "invalid type: unit value, expected u64"},
      {{{"maxUniformBufferBindingSize", std::nullopt}}, "invalid type: unit value, expected u64"},
      {{{"maxBindGroups", uint64_t{4294967296}}},
       "invalid value: integer `4294967296`, expected u32"},
      {{{"maxRayRecursionDepth", uint64_t{9007199254740991}}},
       "invalid value: integer `9007199254740991`, expected u32"},
      // The script's order decides which failure is reported.
      {{{"maxVertexBuffers", uint64_t{1} << 33}, {"maxBindGroups", std::nullopt}},
       "invalid value: integer `8589934592`, expected u32"},
      {{{"maxBindGroups", std::nullopt}, {"maxVertexBuffers", uint64_t{1} << 33}},
       "invalid type: unit value, expected u32"},
  };
  for (const Case& c : cases) {
    auto read = LimitsFromRequired(c.required);
    ASSERT_FALSE(read.ok()) << c.message;
    EXPECT_EQ(read.error().message, c.message);
    EXPECT_EQ(read.error().kind, zb::ErrorKind::kInvalidInput);
  }
  // The largest 32-bit value still passes; one more is refused in the cases above.
  EXPECT_TRUE(LimitsFromRequired({{"maxBindGroups", uint64_t{4294967295}}}).ok());
}

TEST(LimitsTest, ARequestNeverGetsLessThanTheDefaults) {
  // Asks for values on both sides of the defaults, in fields of both directions.
  LimitsRecord asked;
  asked.maxBindGroups = 2;
  asked.minUniformBufferOffsetAlignment = 512;
  asked.minStorageBufferOffsetAlignment = 64;
  asked.maxColorAttachments = 16;
  asked.maxBufferSize = 1;
  const LimitsRecord granted = NoWorseThanDefaults(asked);
  // For a maximum the larger of the asked and the default value wins: 2 is raised to 4, while 16
  // color attachments stay.
  EXPECT_EQ(granted.maxBindGroups, 4u);
  // For an alignment the smaller value wins: 512 comes down to the default 256, while 64 is
  // already better and stays.
  EXPECT_EQ(granted.minUniformBufferOffsetAlignment, 256u);
  EXPECT_EQ(granted.minStorageBufferOffsetAlignment, 64u);
  EXPECT_EQ(granted.maxColorAttachments, 16u);
  EXPECT_EQ(granted.maxBufferSize, 268435456u);
  // Defaults go through unchanged, so a request that names no limits gets exactly them.
  EXPECT_EQ(NoWorseThanDefaults(LimitsRecord{}), LimitsRecord{});
}

}  // namespace
}  // namespace zwebgpu
