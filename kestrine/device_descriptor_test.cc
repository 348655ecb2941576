// The checks of a device request against synthetic adapters: feature subsets, the ray-query and
// host refusals of Intel adapters that are no discrete GPU, required limits, and what is asked
// of Dawn.
#include "kestrine/device_descriptor.h"

#include <gtest/gtest.h>

#include <string>

#include "kestrine/device_messages.h"
#include "platform/gpu/null_backend_fixture.h"

namespace kestrine::adapter {
namespace {

using zwebgpu::AdapterLimits;
using zwebgpu::DeviceLimits;
using zwebgpu::FeatureWords;
using zwebgpu::LimitsRecord;
using zwebgpu::RequiredLimits;
using zwebgpu::kRayQueryFeature;

// The native word comes first and the WebGPU word second. These bits must agree with the binding's
// feature table, where timestamp-query converts to 0:128 and depth-clip-control to 0:1.
constexpr FeatureWords kTimestampQuery{0, uint64_t{1} << 7};
constexpr FeatureWords kDepthClipControl{0, uint64_t{1} << 0};
// The same bit that PlanDeviceRequest exempts from the subset check.
constexpr FeatureWords kExternalTexture{uint64_t{1} << 31, 0};

// The five ray-tracing limits get different values, so a test can tell when one field was copied
// into another. The remaining limits keep the record's defaults.
AdapterFacts Adapter(uint32_t vendor, DeviceType type, BackendKind backend,
                     FeatureWords features = {}) {
  AdapterFacts facts;
  facts.features = features;
  facts.info.vendor = vendor;
  facts.info.device_type = type;
  facts.info.backend = backend;
  facts.limits.maxBlasPrimitiveCount = 1 << 20;
  facts.limits.maxBlasGeometryCount = 1 << 10;
  facts.limits.maxTlasInstanceCount = 1 << 16;
  facts.limits.maxAccelerationStructuresPerShaderStage = 16;
  facts.limits.maxBuffersAndAccelerationStructuresPerShaderStage = 40;
  return facts;
}

// Offers depth-clip-control alone, which makes a timestamp query the missing feature in the tests
// below.
const AdapterFacts kPlain = Adapter(0x10DE, DeviceType::kDiscreteGpu, BackendKind::kVulkan,
                                    kDepthClipControl);
// The Intel adapters offer ray queries, so a refusal of that feature comes from the Intel rule and
// not from a missing bit.
const AdapterFacts kIntelIntegratedVulkan =
    Adapter(kIntelVendorId, DeviceType::kIntegratedGpu, BackendKind::kVulkan, kRayQueryFeature);
const AdapterFacts kIntelIntegratedDx12 =
    Adapter(kIntelVendorId, DeviceType::kIntegratedGpu, BackendKind::kDx12, kRayQueryFeature);
const AdapterFacts kIntelDiscrete =
    Adapter(kIntelVendorId, DeviceType::kDiscreteGpu, BackendKind::kVulkan, kRayQueryFeature);
// Differs from the Intel integrated Vulkan adapter in its vendor alone, which shows that the
// vendor decides both refusals.
const AdapterFacts kOtherIntegrated =
    Adapter(0x1002, DeviceType::kIntegratedGpu, BackendKind::kVulkan, kRayQueryFeature);

// This build's policy leaves the host refusal off, so the tests of that refusal have to pass this
// one.
constexpr HostPolicy kRefusing{.refuse_intel_integrated_on_vulkan = true};

// Takes a list of feature records, as the converter produces, so the merging into one pair of
// words is left to the code under test.
GPUDeviceDescriptor Requiring(std::vector<FeatureWords> features, RequiredLimits limits = {}) {
  GPUDeviceDescriptor descriptor;
  descriptor.requiredFeatures = std::move(features);
  descriptor.requiredLimits = std::move(limits);
  return descriptor;
}

// "ok", or the class and message of the refusal.
std::string Shown(const GPUDeviceDescriptor& descriptor, const AdapterFacts& adapter,
                    HostPolicy policy = kThisBuildHostPolicy) {
  // The first failing check supplies the error, so the text also tells which check ran first.
  auto plan = PlanDeviceRequest(descriptor, adapter, policy);
  if (plan.ok()) return "ok";
  return plan.error().class_name + ": " + plan.error().message;
}

// With nothing required, the limits equal a default-constructed record, which gives Dawn 4 bind
// groups and a buffer size of 268435456 bytes (256 MiB).
TEST(DeviceDescriptorTest, AnEmptyRequestAsksForTheDefaults) {
  auto plan = PlanDeviceRequest(GPUDeviceDescriptor{}, kPlain);
  ASSERT_TRUE(plan.ok());
  EXPECT_TRUE(plan.value().features.empty());
  EXPECT_EQ(plan.value().limits, LimitsRecord{});
  EXPECT_FALSE(plan.value().experimental_features);
  EXPECT_EQ(plan.value().label, "");
  const WGPULimits dawn = plan.value().DawnLimits();
  EXPECT_EQ(dawn.maxBindGroups, 4u);
  EXPECT_EQ(dawn.maxBufferSize, 268435456u);
  EXPECT_TRUE(plan.value().DawnFeatures().empty());
}

// The ordering rows break two rules at once and expect the text of the earlier check. A timestamp
// query on the Intel integrated Vulkan adapter, for instance, fails both the subset check and the
// host policy, and must show the subset error.
TEST(DeviceDescriptorTest, RefusalsAndTheirOrder) {
  const std::string subset =
      "TypeError: " + std::string(msg::kRequiredFeaturesNotASubset);
  // The class name is taken from an error built the same way, so the test does not depend on how
  // OpError spells a DOMException's class.
  const std::string host = zrt::OpError::Dom("OperationError", "").class_name + ": " +
                           std::string(msg::kIntelIntegratedOnVulkan);
  const std::string unit = "InvalidData: invalid type: unit value, expected u32";
  // An entry without a value, as the converter yields for a limit set to undefined. It passes
  // conversion and is refused only when the limits are parsed.
  const RequiredLimits undefined_limit = {{"maxBindGroups", std::nullopt}};
  struct Case {
    const char* what;
    GPUDeviceDescriptor descriptor;
    // A reference, so each row must name an adapter that outlives the table; the constants above
    // do. For the limits, 4294967296 is one more than a u32 holds, while a misspelt name is not an
    // error.
    const AdapterFacts& adapter;
    HostPolicy policy;
    std::string shown;
  } cases[] = {
      {"offered feature", Requiring({kDepthClipControl}), kPlain, kThisBuildHostPolicy, "ok"},
      {"missing feature", Requiring({kDepthClipControl, kTimestampQuery}), kPlain,
       kThisBuildHostPolicy, subset},
      {"external textures are Dawn's call", Requiring({kExternalTexture}), kPlain,
       kThisBuildHostPolicy, "ok"},
      {"ray queries on Intel integrated", Requiring({kRayQueryFeature}),
       kIntelIntegratedDx12, kThisBuildHostPolicy, subset},
      {"ray queries on Intel discrete", Requiring({kRayQueryFeature}), kIntelDiscrete,
       kRefusing, "ok"},
      {"ray queries on another integrated", Requiring({kRayQueryFeature}), kOtherIntegrated,
       kRefusing, "ok"},
      {"host refusal, whatever is required", Requiring({}), kIntelIntegratedVulkan, kRefusing,
       host},
      {"host refusal off in this build", Requiring({}), kIntelIntegratedVulkan,
       kThisBuildHostPolicy, "ok"},
      {"host refusal is for Vulkan only", Requiring({}), kIntelIntegratedDx12, kRefusing, "ok"},
      {"host refusal spares discrete GPUs", Requiring({}), kIntelDiscrete, kRefusing, "ok"},
      {"features before the host", Requiring({kTimestampQuery}), kIntelIntegratedVulkan,
       kRefusing, subset},
      {"ray rule before the host", Requiring({kRayQueryFeature}), kIntelIntegratedVulkan,
       kRefusing, subset},
      {"host before the limits", Requiring({}, undefined_limit), kIntelIntegratedVulkan,
       kRefusing, host},
      {"undefined limit", Requiring({}, undefined_limit), kPlain, kThisBuildHostPolicy, unit},
      {"limit too large", Requiring({}, {{"maxBindGroups", uint64_t{4294967296}}}), kPlain,
       kThisBuildHostPolicy, "InvalidData: invalid value: integer `4294967296`, expected u32"},
      {"misspelt limit", Requiring({}, {{"maxBindGroup", 1}}), kPlain, kThisBuildHostPolicy,
       "ok"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Shown(c.descriptor, c.adapter, c.policy), c.shown) << c.what;
  }
}

// The adapter does not list external textures, yet the request passes because that bit is exempt.
// The repeated timestamp query merges into a single bit.
TEST(DeviceDescriptorTest, WhatIsAskedOfDawn) {
  GPUDeviceDescriptor descriptor = Requiring(
      {kTimestampQuery, kExternalTexture, kTimestampQuery},
      {{"maxBindGroups", 2}, {"minUniformBufferOffsetAlignment", 512}, {"maxColorAttachments", 10},
       {"maxBufferSize", uint64_t{4294967296}}, {"maxTlasInstanceCount", 5}});
  descriptor.label = "main device";
  const AdapterFacts adapter = Adapter(0x10DE, DeviceType::kDiscreteGpu, BackendKind::kVulkan,
                                       kTimestampQuery);
  auto plan = PlanDeviceRequest(descriptor, adapter);
  ASSERT_TRUE(plan.ok()) << plan.error().message;
  const DeviceRequestPlan& p = plan.value();
  EXPECT_EQ(p.label, "main device");
  // External textures stay in the words; they have no Dawn feature to ask for.
  EXPECT_EQ(p.features, (FeatureWords{uint64_t{1} << 31, uint64_t{1} << 7}));
  // Compares the whole list, so a duplicate or an entry for external textures would fail here.
  EXPECT_EQ(p.DawnFeatures(), std::vector<WGPUFeatureName>{WGPUFeatureName_TimestampQuery});
  // The required 2 is below the default and is raised to 4.
  EXPECT_EQ(p.limits.maxBindGroups, 4u);
  // A smaller alignment is the better one, so the required 512 is worse than the default and
  // becomes 256.
  EXPECT_EQ(p.limits.minUniformBufferOffsetAlignment, 256u);
  EXPECT_EQ(p.limits.maxColorAttachments, 10u);
  EXPECT_EQ(p.limits.maxBufferSize, 4294967296u);
  // Without ray queries the ray-tracing limits are the script's.
  EXPECT_EQ(p.limits.maxTlasInstanceCount, 5u);
  EXPECT_FALSE(p.experimental_features);
  EXPECT_EQ(p.DawnLimits().maxColorAttachments, 10u);
}

// The script's maxTlasInstanceCount of 7 gives way to the adapter's 65536, whereas maxBindGroups
// is not a ray-tracing limit and stays at the required 6. Planning does not compare ordinary
// limits with the adapter's; that is left to device creation.
TEST(DeviceDescriptorTest, RayQueriesTakeTheAdaptersRayTracingLimits) {
  auto plan = PlanDeviceRequest(
      Requiring({kRayQueryFeature}, {{"maxTlasInstanceCount", 7}, {"maxBindGroups", 6}}),
      kIntelDiscrete);
  ASSERT_TRUE(plan.ok());
  const LimitsRecord& limits = plan.value().limits;
  EXPECT_EQ(limits.maxBlasPrimitiveCount, 1u << 20);
  EXPECT_EQ(limits.maxBlasGeometryCount, 1u << 10);
  EXPECT_EQ(limits.maxTlasInstanceCount, 1u << 16);
  EXPECT_EQ(limits.maxAccelerationStructuresPerShaderStage, 16u);
  EXPECT_EQ(limits.maxBuffersAndAccelerationStructuresPerShaderStage, 40u);
  EXPECT_EQ(limits.maxBindGroups, 6u);
  EXPECT_TRUE(plan.value().experimental_features);
}

// Carries a plan through to a real Dawn device on the null back end, using the instance and
// adapter of the base fixture.
class DeviceRequestOnDawnTest : public zplatform::gpu::NullBackendTest {
 protected:
  // "granted N" with the device's maxBindGroups, or "refused".
  std::string Request(RequiredLimits limits) {
    auto plan =
        PlanDeviceRequest(Requiring({}, std::move(limits)), ReadAdapterFacts(adapter_.get()));
    // A planning error returns its own message, so "refused" below can come from device creation
    // alone.
    if (!plan.ok()) return plan.error().message;
    zplatform::gpu::DeviceOptions options;
    options.features = plan.value().DawnFeatures();
    options.required_limits = plan.value().DawnLimits();
    auto device = zplatform::gpu::CreateDevice(instance_.get(), adapter_.get(), std::move(options));
    if (!device.ok()) return "refused";
    // Reads the limit back from the created device and not from the plan, so the answer is what
    // Dawn granted.
    return "granted " + std::to_string(DeviceLimits(device.value().get()).maxBindGroups);
  }
};

TEST_F(DeviceRequestOnDawnTest, DawnGrantsWhatTheAdapterAllows) {
  // Taken from the adapter, so the test holds for whatever maximum the null back end reports.
  const uint32_t most = AdapterLimits(adapter_.get()).maxBindGroups;
  // The plan asks for at least 4 bind groups, so an adapter below that could not grant even the
  // empty request.
  ASSERT_GE(most, 4u);
  EXPECT_EQ(Request({}), "granted 4");
  EXPECT_EQ(Request({{"maxBindGroups", 2}}), "granted 4");
  EXPECT_EQ(Request({{"maxBindGroups", most}}), "granted " + std::to_string(most));
  // One above the maximum still passes planning; it is Dawn that turns it down.
  EXPECT_EQ(Request({{"maxBindGroups", most + 1}}), "refused");
}

}  // namespace
}  // namespace kestrine::adapter
