// What an adapter lists of the features it offers: the WebGPU features, and of the native ones
// only ray queries, which an Intel adapter that is no discrete GPU does not list.
#include "kestrine/supported_features.h"

#include <gtest/gtest.h>

namespace kestrine::adapter {
namespace {

using zwebgpu::FeatureWords;
using zwebgpu::kRayQueryFeature;

// The first member is the native word, so this is native bit 31, not a WebGPU bit.
constexpr FeatureWords kExternalTexture{uint64_t{1} << 31, 0};
constexpr FeatureWords kImplicitSync{uint64_t{1} << 6, 0};

AdapterInfoRecord Info(uint32_t vendor, DeviceType type) {
  AdapterInfoRecord info;
  info.vendor = vendor;
  info.device_type = type;
  return info;
}

TEST(SupportedFeaturesTest, AdapterListsWebGpuFeaturesAndRayQueries) {
  FeatureWords offered = kExternalTexture;
  offered |= kImplicitSync;
  offered |= kRayQueryFeature;
  // Replaces the whole WebGPU word: bits 0 to 17, plus 18 and 40, which the mask must drop to
  // leave 0x3FFFF. The native word keeps what the lines above put in.
  offered.webgpu = 0x3FFFF | (uint64_t{1} << 18) | (uint64_t{1} << 40);
  struct Case {
    const char* what;
    AdapterInfoRecord info;
    uint64_t native;
  } cases[] = {
      {"Intel integrated", Info(kIntelVendorId, DeviceType::kIntegratedGpu), 0},
      {"Intel CPU", Info(kIntelVendorId, DeviceType::kCpu), 0},
      {"Intel discrete", Info(kIntelVendorId, DeviceType::kDiscreteGpu),
       kRayQueryFeature.native},
      {"other integrated", Info(0x1002, DeviceType::kIntegratedGpu), kRayQueryFeature.native},
  };
  for (const Case& c : cases) {
    // The offer is the same for each case, so vendor and device type alone decide whether the ray
    // query bit survives.
    const FeatureWords listed = ListedAdapterFeatures(offered, [&] { return c.info; });
    EXPECT_EQ(listed.native, c.native) << c.what;
    EXPECT_EQ(listed.webgpu, 0x3FFFFu) << c.what;
  }
}

TEST(SupportedFeaturesTest, AdapterInfoIsReadOnlyForRayQueries) {
  int reads = 0;
  auto read = [&] {
    // The counter exposes a needless query, which the returned words alone would not show.
    ++reads;
    return Info(kIntelVendorId, DeviceType::kIntegratedGpu);
  };
  FeatureWords offered = kExternalTexture;
  offered.webgpu = 1;
  EXPECT_EQ(ListedAdapterFeatures(offered, read), (FeatureWords{0, 1}));
  EXPECT_EQ(reads, 0);
  // Now the info is read once, but an Intel integrated GPU still loses the bit, so the result is
  // unchanged.
  offered |= kRayQueryFeature;
  EXPECT_EQ(ListedAdapterFeatures(offered, read), (FeatureWords{0, 1}));
  EXPECT_EQ(reads, 1);
}

}  // namespace
}  // namespace kestrine::adapter
