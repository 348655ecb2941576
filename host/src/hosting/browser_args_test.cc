/*
 * Checks the browser's switch text for combinations of base text, the flag that keeps the page's
 * WebGPU, and ZANTREL_PRIO. Each row goes through WebView2BrowserArgs with a made-up environment,
 * so the process's real variables play no part.
 */
#include "host/src/hosting/browser_args.h"

#include <gtest/gtest.h>

namespace zantrel_host {
namespace {

// Answers for ZANTREL_PRIO alone. The value is captured by copy, so the lookup stays valid after
// this function returns.
EnvLookup Prio(std::optional<std::string> value) {
  return [value](std::string_view name) -> std::optional<std::string> {
    return name == "ZANTREL_PRIO" ? value : std::nullopt;
  };
}

TEST(WebView2BrowserArgsTest, SwitchesFollowTheBaseTheFlagAndPrio) {
  // Starts without the space that opens kWebGpuSwitch, because the result is trimmed.
  const std::string all =
      "--disable-features=WebGPUService --disable-renderer-backgrounding "
      "--disable-backgrounding-occluded-windows --disable-background-timer-throttling";
  struct Case {
    std::optional<std::string> base;
    bool keep_own;
    std::optional<std::string> prio;
    std::string expected;
  };
  const Case cases[] = {
      {std::nullopt, false, std::nullopt, all},
      {"", false, "1", all},
      {std::nullopt, false, "", all},
      {std::nullopt, false, "00", all},
      {std::nullopt, false, "\xff", all},  // not Unicode: still appended
      {std::nullopt, true, std::nullopt,
       "--disable-renderer-backgrounding --disable-backgrounding-occluded-windows "
       "--disable-background-timer-throttling"},
      {std::nullopt, false, "0", "--disable-features=WebGPUService"},
      {std::nullopt, true, "0", ""},
      {"--enable-features=WebGPUDeveloperFeatures", false, "0",
       "--enable-features=WebGPUDeveloperFeatures"},
      {"--enable-features=webgpu", false, "0",
       "--enable-features=webgpu --disable-features=WebGPUService"},
      // Only the ends are trimmed.
      {"  --foo\t", false, "0", "--foo\t --disable-features=WebGPUService"},
      {"\xe3\x80\x80--x\xc2\xa0", true, "0", "--x"},  // Unicode white space trimmed too
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WebView2BrowserArgs(c.base, c.keep_own, Prio(c.prio)), c.expected)
        << c.base.value_or("<none>") << " / " << c.prio.value_or("<unset>");
  }
  // The sizes count each constant's leading space, which parts it from the text before: 1 + 19 for
  // "--disable-features=" + 13 for "WebGPUService" is 33.
  EXPECT_EQ(kWebGpuSwitch.size(), 33u);
  EXPECT_EQ(kAntiThrottlingSwitches.size(), 112u);
}

}  // namespace
}  // namespace zantrel_host
