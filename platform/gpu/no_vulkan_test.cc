// This process's Vulkan loader finds no driver (its CMake properties point VK_DRIVER_FILES at a
// file that does not exist): a request for Vulkan must fail, not hand out the Null adapter.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/gpu/adapter.h"
#include "platform/gpu/instance.h"

namespace zplatform::gpu {
namespace {

TEST(NoVulkanTest, VulkanRequestFailsRatherThanFallingBack) {
  auto instance = CreateInstance();
  ASSERT_TRUE(instance.ok()) << instance.error().Text();
  auto adapter = RequestAdapter(instance->get(), Backend::kVulkan);
  ASSERT_FALSE(adapter.ok()) << "got an adapter of "
                             << BackendTypeName(GetAdapterInfo(adapter->get())->backend_type);
  EXPECT_EQ(adapter.error().kind, zb::ErrorKind::kUnavailable);
  EXPECT_THAT(adapter.error().Text(), ::testing::HasSubstr("Vulkan"));

  // The Null back end is unaffected.
  auto null_adapter = RequestAdapter(instance->get(), Backend::kNull);
  EXPECT_TRUE(null_adapter.ok()) << null_adapter.error().Text();
}

}  // namespace
}  // namespace zplatform::gpu
