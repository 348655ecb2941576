/*
 * Checks the parser with values passed in directly, so the process environment plays no part:
 * first the flags and skipped names each value gives, then the order of requests.
 */
#include "kestrine/backend_set.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kestrine {
namespace {

TEST(BackendSet, NamesMapOntoTheBackEndsOfThisBuild) {
  struct Case {
    std::optional<std::string_view> value;
    bool vulkan;
    bool null;
    std::vector<std::string> unknown;
  };
  const Case cases[] = {
      {std::nullopt, true, false, {}},  // unset: Vulkan alone, never an implicit Null
      {" DX12 , vk ", true, false, {}},
      {"d3d12", true, false, {}},
      {"Vulkan", true, false, {}},
      {"noop", false, true, {}},
      {"noop,vulkan", true, true, {}},
      {"metal,gl", false, false, {"metal", "gl"}},  // back ends this build lacks
      {"", false, false, {""}},
      {"dx13", false, false, {"dx13"}},
  };
  for (const Case& c : cases) {
    BackendSet set = ParseBackendSet(c.value);
    // Names the row in failure output; an unset value has no text, so it gets a marker.
    SCOPED_TRACE(std::string(c.value.value_or("<unset>")));
    EXPECT_EQ(set.vulkan, c.vulkan);
    EXPECT_EQ(set.null, c.null);
    EXPECT_EQ(set.unknown, c.unknown);
    // Skipped names do not count: "metal,gl" fills `unknown` with two names and the set is still
    // empty.
    EXPECT_EQ(set.empty(), !c.vulkan && !c.null);
  }
}

TEST(BackendSet, RequestsTryVulkanBeforeNull) {
  // Null is named first here, so the expected order cannot come from the order in the value.
  BackendSet set = ParseBackendSet("noop, vk");
  EXPECT_EQ(set.InOrder(), (std::vector<zplatform::gpu::Backend>{
                               zplatform::gpu::Backend::kVulkan, zplatform::gpu::Backend::kNull}));
}

}  // namespace
}  // namespace kestrine
