#include "host/src/product/browser_runtime.h"

#include <gtest/gtest.h>

namespace zantrel_host {
namespace {

// Asking runs the browser: the launcher decision and the start-up check must share one answer.
TEST(BrowserRuntimeTest, AskedOnceAndKept) {
  int asked = 0;
  SetBrowserRuntimeLookup([&asked]() -> std::optional<std::string> {
    ++asked;
    return "1.2.3.4";
  });
  EXPECT_EQ(BrowserRuntimeVersion(), "1.2.3.4");
  EXPECT_EQ(BrowserRuntimeVersion(), "1.2.3.4");
  EXPECT_EQ(asked, 1);
  // Too late to replace: the answer is kept.
  SetBrowserRuntimeLookup([]() -> std::optional<std::string> { return std::nullopt; });
  EXPECT_EQ(BrowserRuntimeVersion(), "1.2.3.4");
}

}  // namespace
}  // namespace zantrel_host
