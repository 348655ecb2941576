// The number rules of the host operations' general entries.
#include "host/src/script/host_ops_args.h"
#include "host/src/script/upscaler_op_args.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <utility>

namespace zantrel_host::hostops {
namespace {

TEST(HostOpsArgsTest, NumbersTruncateThenKeepTheLow32Bits) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  struct Case {
    double in;
    int32_t i32;
    uint32_t u32;
  };
  const Case cases[] = {
      {3.9, 3, 3},
      {-3.9, -3, 0xFFFFFFFDu},
      {-1, -1, 0xFFFFFFFFu},
      {4294967296.0 + 5, 5, 5},
      {2147483648.0, std::numeric_limits<int32_t>::min(), 0x80000000u},
      {-0.0, 0, 0},
      {std::nan(""), 0, 0},
      // Beyond the 64-bit range the value saturates first: the low bits of INT64_MAX are all set,
      // those of INT64_MIN all clear.
      {kInf, -1, 0xFFFFFFFFu},
      {1e20, -1, 0xFFFFFFFFu},
      {-kInf, 0, 0},
      {-1e20, 0, 0},
      // Large but inside the 64-bit range: exact, so only the low 32 bits count.
      {4611686018427387904.0 + 4294967296.0 * 3, 0, 0},
      {9223372036854774784.0, -1024, 0xFFFFFC00u},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(I32FromNumber(c.in), c.i32) << c.in;
    EXPECT_EQ(U32FromNumber(c.in), c.u32) << c.in;
  }
}

// Frame generation's flags clamp where the other operations wrap: a negative or huge number is
// no bit pattern of flags.
TEST(HostOpsArgsTest, FramegenFlagsTruncateAndClamp) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const std::pair<double, uint32_t> cases[] = {
      {7.9, 7},          {-1.5, 0},         {-3e9, 0},
      {std::nan(""), 0}, {4294967296.0 + 5, 5}, {3e9, 3000000000u},
      {kInf, 0xFFFFFFFFu}, {1e30, 0xFFFFFFFFu}, {-kInf, 0},
  };
  for (const auto& [in, flags] : cases) EXPECT_EQ(FramegenFlagsFromNumber(in), flags) << in;
}

}  // namespace
}  // namespace zantrel_host::hostops
