#include "platform/gpu/string_view.h"

#include <string>

#include <gtest/gtest.h>

namespace zplatform::gpu {
namespace {

TEST(StringViewTest, ReadsEveryFormOfLibraryString) {
  static const char kText[] = "abc\0def";
  struct Case {
    WGPUStringView view;
    std::string expected;
  };
  const Case cases[] = {
      {{kText, 3}, "abc"},
      {{kText, 7}, std::string(kText, 7)},  // an explicit length may span a zero
      {{kText, WGPU_STRLEN}, "abc"},        // up to the terminating zero
      {{kText, 0}, ""},
      {{nullptr, 0}, ""},
      {{nullptr, WGPU_STRLEN}, ""},  // the null string
  };
  for (const Case& c : cases) {
    EXPECT_EQ(std::string(ToStringView(c.view)), c.expected);
  }
}

TEST(StringViewTest, PassesTextWithItsLength) {
  const std::string text("label\0tail", 10);
  const WGPUStringView view = ToWgpuStringView(text);
  EXPECT_EQ(view.data, text.data());
  EXPECT_EQ(view.length, 10u);
  EXPECT_EQ(ToStringView(view), text);
}

}  // namespace
}  // namespace zplatform::gpu
