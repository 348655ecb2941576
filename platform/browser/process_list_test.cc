/*
 * Feeds raw command lines, NUL-separated or rewritten with blanks, through ProcessType and then
 * ProcessName, and prints the command line of a failing case.
 */
#include "platform/browser/process_list.h"

#include <gtest/gtest.h>

namespace zplatform::browser {
namespace {

TEST(ProcessListTest, ProcessesAreNamedByTheirType) {
  using namespace std::string_literals;
  struct Case {
    std::string cmdline;
    std::string name;
  };
  // The s suffix keeps the embedded NULs: a plain literal would end at the first one and lose
  // --type. The last case shows that --no-type= does not count as --type=.
  const Case cases[] = {
      {"/usr/lib/chromium/chromium\0--headless=new\0"s, "wv-browser"},
      {"/usr/lib/chromium/chromium\0--type=renderer\0--lang=en\0"s, "wv-renderer"},
      // Some children rewrite their command line into one blank-separated text.
      {"/usr/lib/chromium/chromium --type=utility --utility-sub-type=network.mojom.NetworkService"s,
       "wv-utility"},
      {"/usr/lib/chromium/chromium --type=gpu-process --use-angle=vulkan"s, "wv-gpu"},
      {"/usr/lib/chromium/chromium\0--type=zygote\0"s, "wv-other"},
      {"/usr/lib/chromium/chromium\0--no-type=renderer\0"s, "wv-browser"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ProcessName(ProcessType(c.cmdline)), c.name) << c.cmdline;
  }
}

}  // namespace
}  // namespace zplatform::browser
