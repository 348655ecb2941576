// The page wire's name tables cover every name of the standard's enumerations, each onto a value
// of this build, and add only names the standard lacks.
#include <gtest/gtest.h>

#include <string>

#include "webgpu/pipelines_gen.h"
#include "webgpu/resources_gen.h"
#include "webgpu/texture_gen.h"
#include "webgpu/webidl_shared_gen.h"
#include "webgpu/wire_names_gen.h"

namespace zwebgpu {
namespace {

// Every name of the standard enumeration `E` finds a row with a value of this build.
template <typename E, typename Row>
void ExpectCovered(size_t count, std::optional<Row> (*find)(std::string_view), const char* what) {
  // Casting the index relies on the enumerators running from 0 to count - 1 without gaps, so the
  // count passed in must belong to `E`.
  for (size_t i = 0; i < count; ++i) {
    const std::string_view name = NameOf(static_cast<E>(i));
    const std::optional<Row> row = find(name);
    // Fatal, because the row is dereferenced below. It returns only from this helper, so the
    // calling test still goes on to its next enumeration.
    ASSERT_TRUE(row.has_value()) << what << ": " << name;
    // Finding a row isn't enough: a table may list a name whose `core` is empty, as
    // "clamp-to-border" is among the address modes. A standard name must have a value as well.
    EXPECT_TRUE(row->core.has_value()) << what << ": " << name;
    EXPECT_EQ(row->name, name);
  }
}

TEST(WireNamesTest, EveryStandardNameIsListed) {
  // Only the enumeration is spelled out in each call; the row type is deduced from the lookup
  // function. The last argument just labels failure messages.
  ExpectCovered<GPUTextureDimension>(kGPUTextureDimensionCount, &FindWireTextureDimension,
                                     "dimension");
  ExpectCovered<GPUTextureViewDimension>(kGPUTextureViewDimensionCount,
                                         &FindWireViewDimension, "view dimension");
  ExpectCovered<GPUTextureAspect>(kGPUTextureAspectCount, &FindWireTextureAspect, "aspect");
  ExpectCovered<GPUAddressMode>(kGPUAddressModeCount, &FindWireAddressMode, "address mode");
  ExpectCovered<GPUFilterMode>(kGPUFilterModeCount, &FindWireFilterMode, "filter");
  ExpectCovered<GPUMipmapFilterMode>(kGPUMipmapFilterModeCount, &FindWireMipmapFilter,
                                     "mipmap filter");
  ExpectCovered<GPUCompareFunction>(kGPUCompareFunctionCount, &FindWireCompareFunction,
                                    "compare");
  ExpectCovered<GPUQueryType>(kGPUQueryTypeCount, &FindWireQueryType, "query type");
  ExpectCovered<GPUBufferBindingType>(kGPUBufferBindingTypeCount, &FindWireBufferBindingType,
                                      "buffer binding");
  ExpectCovered<GPUSamplerBindingType>(kGPUSamplerBindingTypeCount,
                                       &FindWireSamplerBindingType, "sampler binding");
  ExpectCovered<GPUTextureSampleType>(kGPUTextureSampleTypeCount, &FindWireSampleType,
                                      "sample type");
  ExpectCovered<GPUStorageTextureAccess>(kGPUStorageTextureAccessCount, &FindWireStorageAccess,
                                         "storage access");
}

TEST(WireNamesTest, ExtraFormatsAreNotStandardNames) {
  // An empty table would pass this loop without a single check; the lookups in the next test are
  // what show that extra rows exist.
  for (const WireExtraTextureFormat& row : WireExtraTextureFormatRows()) {
    EXPECT_FALSE(ParseGPUTextureFormat(row.name).has_value()) << row.name;
  }
}

TEST(WireNamesTest, ExtrasMapByName) {
  // The wire name and the library's name can differ entirely, as with "nv12", so these pairs are
  // written out by hand rather than derived by normalising. An empty `core` would not compare
  // equal to the expected value.
  EXPECT_EQ(FindWireExtraTextureFormat("nv12")->core, WGPUTextureFormat_R8BG8Biplanar420Unorm);
  EXPECT_EQ(FindWireExtraTextureFormat("rg16snorm")->core, WGPUTextureFormat_RG16Snorm);
  // The row exists but has no value in this build, which differs from an unknown name, where the
  // lookup itself returns nothing.
  EXPECT_FALSE(FindWireExtraTextureFormat("r64uint")->core.has_value());
  EXPECT_EQ(FindWireTextureAspect("plane2")->core, WGPUTextureAspect_Plane2Only);
  EXPECT_FALSE(FindWireAddressMode("clamp-to-border")->core.has_value());
  // Lookup is case-sensitive: "repeat" is the standard spelling, so the capitalised form finds no
  // row at all.
  EXPECT_FALSE(FindWireAddressMode("Repeat").has_value());
}

}  // namespace
}  // namespace zwebgpu
