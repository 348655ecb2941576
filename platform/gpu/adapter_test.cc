/*
 * Checks on the Null back end that an adapter's description and feature list come through the
 * wrappers intact, and checks the back-end match rule as a pure function. The fixture supplies the
 * adapter; the rule's test needs no library object.
 */
#include "platform/gpu/adapter.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "platform/gpu/features.h"
#include "platform/gpu/messages.h"
#include "platform/gpu/null_backend_fixture.h"

namespace zplatform::gpu {
namespace {

using AdapterTest = NullBackendTest;

TEST_F(AdapterTest, NullAdapterDescribesItself) {
  auto info = GetAdapterInfo(adapter_.get());
  ASSERT_TRUE(info.ok()) << info.error().Text();
  EXPECT_EQ(info->backend_type, WGPUBackendType_Null);
  // The strings come through WGPUStringView: readable, and at least one names the adapter.
  EXPECT_FALSE(info->vendor.empty() && info->device.empty() && info->description.empty());
  for (const std::string* text : {&info->vendor, &info->architecture, &info->device,
                                  &info->description}) {
    // A length misread from the library's string view would show up as an embedded NUL or an
    // enormous string; 1024 is only a sanity bound.
    EXPECT_EQ(text->find('\0'), std::string::npos) << *text;
    EXPECT_LT(text->size(), 1024u);
  }
}

// CreateDevice adds this feature to each request, so an adapter without it could give no device at
// all.
TEST_F(AdapterTest, NullAdapterOffersImplicitDeviceSynchronization) {
  const auto features = AdapterFeatures(adapter_.get());
  EXPECT_NE(std::find(features.begin(), features.end(),
                      WGPUFeatureName_ImplicitDeviceSynchronization),
            features.end());
  EXPECT_TRUE(wgpuAdapterHasFeature(adapter_.get(), WGPUFeatureName_ImplicitDeviceSynchronization));
}

TEST(ValidateAdapterBackendTest, AcceptsOnlyTheBackendAskedFor) {
  struct Case {
    Backend requested;
    WGPUBackendType actual;
    bool ok;
  };
  // Both matching pairs pass; a mismatch fails in either direction, and so does an undefined type.
  const Case cases[] = {
      {Backend::kNull, WGPUBackendType_Null, true},
      {Backend::kVulkan, WGPUBackendType_Vulkan, true},
      {Backend::kVulkan, WGPUBackendType_Null, false},  // the silent fallback
      {Backend::kNull, WGPUBackendType_Vulkan, false},
      {Backend::kVulkan, WGPUBackendType_Undefined, false},
  };
  for (const Case& c : cases) {
    const zb::Status status = ValidateAdapterBackend(c.requested, c.actual);
    EXPECT_EQ(status.ok(), c.ok) << BackendName(c.requested) << " " << BackendTypeName(c.actual);
    if (!status.ok()) {
      EXPECT_EQ(status.error().kind, zb::ErrorKind::kUnavailable);
      // The message must name both sides, requested first.
      EXPECT_EQ(status.error().message,
                msg::WrongBackend(BackendName(c.requested), BackendTypeName(c.actual)));
    }
  }
}

}  // namespace
}  // namespace zplatform::gpu
