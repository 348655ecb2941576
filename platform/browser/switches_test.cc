/*
 * Checks the builder and the splitter as plain functions, without starting a browser. One test
 * pins a whole argument list, a table pins what follows the fixed switches, and the others cover
 * the environment and the splitting. Order is part of the comparisons, so moving a switch in the
 * builder shows up here.
 */
#include "platform/browser/switches.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace zplatform::browser {
namespace {

std::vector<std::string> Tail(const LaunchLine& line) {
  // Past the executable and the layer's fixed switches.
  auto it = std::find(line.argv.begin(), line.argv.end(), "--no-first-run");
  // Needs --no-first-run to be present and the last of the fixed switches, as the iterator is
  // stepped past it directly.
  return {it + 1, line.argv.end()};
}

TEST(SwitchesTest, FixedSwitchesComeFirstAndRootAddsNoSandbox) {
  LaunchConfig config;
  config.user_data_dir = "/data/webview2-data";
  config.as_root = true;
  // Disabling WebGPUService keeps the WebGPU switches out of the expected list.
  config.extra_switches = "--disable-features=WebGPUService";
  const LaunchLine line = BuildLaunchLine(config);
  const std::vector<std::string> expected = {
      "/usr/lib/chromium/chromium", "--headless=new", "--remote-debugging-pipe",
      "--user-data-dir=/data/webview2-data", "--disable-background-networking",
      "--disable-component-update", "--disable-sync", "--no-first-run", "--no-sandbox",
      "--test-type", "--disable-features=WebGPUService"};
  EXPECT_EQ(line.argv, expected);
}

TEST(SwitchesTest, FeatureListsMergeAndWebGpuSwitchesFollowTheDisableList) {
  struct Case {
    std::string extra;
    std::vector<std::string> tail;
  };
  // The cases leave the data folder empty and as_root false, so nothing of the layer's stands
  // between the fixed switches and the caller's. In the third case A,B and B,C merge to A,B,C, and
  // Vulkan comes last because the builder adds it after reading the caller's lists.
  const Case cases[] = {
      {"--disable-features=WebGPUService --disable-renderer-backgrounding",
       {"--disable-renderer-backgrounding", "--disable-features=WebGPUService"}},
      // No WebGPUService in the disable list: the page keeps the browser's WebGPU.
      {"",
       {"--enable-unsafe-webgpu", "--use-vulkan=swiftshader", "--use-angle=vulkan",
        "--enable-features=Vulkan"}},
      // Every list of a name merges into one switch, so no later switch drops Vulkan.
      {"--enable-features=A,B  --disable-features=X\t--enable-features=B,C --disable-features=Y",
       {"--enable-unsafe-webgpu", "--use-vulkan=swiftshader", "--use-angle=vulkan",
        "--enable-features=A,B,C,Vulkan", "--disable-features=X,Y"}},
      {"--enable-features=Foo --disable-features=Bar,WebGPUService",
       {"--enable-features=Foo", "--disable-features=Bar,WebGPUService"}},
      // A caller's own WebGPU switch is not repeated.
      {"--enable-unsafe-webgpu",
       {"--enable-unsafe-webgpu", "--use-vulkan=swiftshader", "--use-angle=vulkan",
        "--enable-features=Vulkan"}},
  };
  for (const auto& c : cases) {
    LaunchConfig config;
    config.extra_switches = c.extra;
    EXPECT_EQ(Tail(BuildLaunchLine(config)), c.tail) << c.extra;
  }
}

// The expected folder is that of the default executable.
TEST(SwitchesTest, TheBrowserGetsItsOwnVulkanDriver) {
  LaunchConfig config;
  const LaunchLine line = BuildLaunchLine(config);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"VK_DRIVER_FILES", "/usr/lib/chromium/vk_swiftshader_icd.json"},
      {"VK_ICD_FILENAMES", "/usr/lib/chromium/vk_swiftshader_icd.json"}};
  EXPECT_EQ(line.env, expected);
}

TEST(SwitchesTest, SplitsAtRunsOfBlanksWithoutQuoting) {
  // Quote marks are ordinary characters here, so the quoted pair falls into two tokens that each
  // keep one mark.
  EXPECT_EQ(SplitSwitches("  a  b\tc\n\"d e\" "),
            (std::vector<std::string>{"a", "b", "c", "\"d", "e\""}));
  EXPECT_TRUE(SplitSwitches(" \t ").empty());
}

}  // namespace
}  // namespace zplatform::browser
