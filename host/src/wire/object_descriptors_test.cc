// The pure reading step of every creation, without a device: the implementation's descriptors
// that descriptors give, and the exact texts of the ones the wire refuses.
#include "host/src/wire/object_descriptors.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/src/wire/binding_descriptors.h"
#include "host/src/wire/messages.h"

namespace zantrel_host::wire {
namespace {

// Json::parse throws on malformed text, so a typo in a test's JSON shows as an exception and not
// as a reader's error.
Json J(std::string_view text) { return Json::parse(text); }

// An id table with objects of the kinds the lookups ask for; their handles are empty, which the
// reading never dereferences.
class Slots {
 public:
  // The index is the client id, and the tests' JSON and expected texts use these numbers directly,
  // so moving a kind to another index changes what many rows mean.
  Slots() {
    // Ids 0 and 8 to 15 stay default entries inside the table, while ids from 16 up take the other
    // path, through `empty_`.
    table_.resize(16);
    table_[1] = gpu::BufferHandle();
    table_[2] = TextureSlot{};
    table_[3] = gpu::TextureViewHandle();
    table_[4] = gpu::SamplerHandle();
    table_[5] = gpu::BindGroupLayoutHandle();
    table_[6] = gpu::PipelineLayoutHandle();
    table_[7] = TlasSlot{};
  }
  // The returned function captures `this`, so it must not be called after the Slots object is
  // gone.
  SlotAt At() const {
    // The explicit reference return type matters: without it the lambda would return a copy, and
    // the readers would be left with a reference to a temporary.
    return [this](uint64_t id) -> const WireSlot& {
      return id < table_.size() ? table_[id] : empty_;
    };
  }

 private:
  std::vector<WireSlot> table_;
  // Gives an id beyond the table something lasting to refer to.
  WireSlot empty_;
};

// Success becomes "(ok)", so a row that should have been refused fails with a readable difference,
// and error() is not called on a good result.
template <typename T>
std::string ErrorOf(const zb::Result<T>& result) {
  return result.ok() ? "(ok)" : result.error().message;
}

// Sizes of -1, 1.5 and "256" all read as 0, because only non-negative whole numbers count. A
// mappedAtCreation of 1 is not the JSON value true and reads as false, and an array in place of
// the object reads as if it had no members.
TEST(BufferDescTest, WholeNumbersMasksAndFlags) {
  struct Row {
    const char* json;
    uint64_t size, usage;
    bool mapped;
    const char* label;  // nullptr: none
  } rows[] = {
      {R"({"size": 256, "usage": 4104})", 256, 8, false, nullptr},
      {R"({"size": -1, "usage": 3})", 0, 3, false, nullptr},
      {R"({"size": 1.5})", 0, 0, false, nullptr},
      {R"({"size": "256", "mappedAtCreation": 1})", 0, 0, false, nullptr},
      {R"({"size": 18446744073709551615, "usage": 3072, "mappedAtCreation": true})",
       UINT64_MAX, 0xC00, true, nullptr},
      {R"({"label": "", "size": 4})", 4, 0, false, nullptr},
      {R"({"label": "vb", "size": 4})", 4, 0, false, "vb"},
      {R"([1, 2])", 0, 0, false, nullptr},
  };
  // For the masks, 4104 is 0x1008 and loses bit 0x1000, leaving 8, while 3072 is 0xC00 and passes
  // whole. The largest 64-bit size must arrive exactly, which a detour through a double would not
  // allow.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.json);
    auto desc = ReadBufferDesc(J(row.json));
    ASSERT_TRUE(desc.ok());
    // The raw struct's label points into `desc`, which therefore has to stay in scope for the
    // checks below.
    const WGPUBufferDescriptor raw = desc->Raw();
    EXPECT_EQ(raw.size, row.size);
    EXPECT_EQ(raw.usage, row.usage);
    EXPECT_EQ(raw.mappedAtCreation, row.mapped ? 1u : 0u);
    if (row.label) {
      // A string view carries its own length and need not end in a zero, so the text is rebuilt
      // from both fields.
      EXPECT_EQ(std::string(raw.label.data, raw.label.length), row.label);
    } else {
      // Null data with WGPU_STRLEN is how WebGPU spells "no string". The row with an empty label
      // expects this too, so an empty label counts as none.
      EXPECT_EQ(raw.label.data, nullptr);
      EXPECT_EQ(raw.label.length, WGPU_STRLEN);
    }
  }
  // Usage 9 is 8 + 1 and contains the copy-destination bit 0x8, so the second member is true;
  // usage 4 below lacks it.
  EXPECT_EQ(ReadBufferDesc(J(R"({"size": 64, "usage": 9, "mappedAtCreation": true})"))->Info(),
            (BufferInfo{64, true, true}));
  EXPECT_EQ(ReadBufferDesc(J(R"({"size": 64, "usage": 4})"))->Info(), (BufferInfo{64, false, false}));
}

// An array fills width, height and depth in that order and ignores further elements, so [2, 3, 4,
// 5] gives 2, 3, 4. An object is read by member name. Whatever is missing, negative, fractional or
// not a number becomes 1.
TEST(TextureDescTest, Extents) {
  struct Row {
    const char* size;
    uint32_t w, h, d;
  } rows[] = {
      {"[640, 480]", 640, 480, 1},   {R"({"height": 4})", 1, 4, 1},
      {"7", 1, 1, 1},                {"[2, 3, 4, 5]", 2, 3, 4},
      {"[-2, 1.5, \"3\"]", 1, 1, 1}, {R"({"width": 4294967297, "depthOrArrayLayers": 6})", 1, 1, 6},
      {"[]", 1, 1, 1},               {"null", 1, 1, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.size);
    // The size is spliced in as JSON text, and the format is there because a descriptor without
    // one is refused before any extent could be checked.
    auto desc = ReadTextureDesc(J(std::string(R"({"format": "rgba8unorm", "size": )") + row.size + "}"));
    ASSERT_TRUE(desc.ok()) << ErrorOf(desc);
    EXPECT_EQ(desc->Raw().size.width, row.w);
    EXPECT_EQ(desc->Raw().size.height, row.h);
    EXPECT_EQ(desc->Raw().size.depthOrArrayLayers, row.d);
  }
}

// Covers the defaults first, then the members given explicitly. A null dimension counts as absent
// and gives 2D.
TEST(TextureDescTest, MembersAndDefaults) {
  auto desc = ReadTextureDesc(J(R"({"format": "r16unorm", "usage": 2097151, "dimension": null,
      "viewFormats": ["bgra8unorm", "bgra9unorm", 3, "rgba8unorm-srgb"]})"));
  ASSERT_TRUE(desc.ok()) << ErrorOf(desc);
  const WGPUTextureDescriptor raw = desc->Raw();
  EXPECT_EQ(raw.format, WGPUTextureFormat_R16Unorm);
  // 2097151 is 0x1FFFFF, so every bit of the mask is set in the input and the result is the mask
  // itself.
  EXPECT_EQ(raw.usage, 0x1003Fu);
  EXPECT_EQ(raw.dimension, WGPUTextureDimension_2D);
  EXPECT_EQ(raw.mipLevelCount, 1u);
  EXPECT_EQ(raw.sampleCount, 1u);
  // An assertion and not an expectation, since the next lines index the list. Of four elements,
  // the misspelt name and the number 3 are dropped and the other two move together.
  ASSERT_EQ(raw.viewFormatCount, 2u);
  EXPECT_EQ(raw.viewFormats[0], WGPUTextureFormat_BGRA8Unorm);
  EXPECT_EQ(raw.viewFormats[1], WGPUTextureFormat_RGBA8UnormSrgb);
  // A misspelt view format is dropped silently; it is not reported as unsupported.
  EXPECT_FALSE(desc->unsupported.text);

  // Assigning to `desc` replaces the vectors that the earlier `raw` points into, so the checks
  // below call Raw() again.
  desc = ReadTextureDesc(J(R"({"format": "depth24plus", "dimension": "3d", "mipLevelCount": 4,
      "sampleCount": 4294967300, "viewFormats": "bgra8unorm"})"));
  ASSERT_TRUE(desc.ok());
  EXPECT_EQ(desc->Raw().dimension, WGPUTextureDimension_3D);
  EXPECT_EQ(desc->Raw().mipLevelCount, 4u);
  // 4294967300 is 2^32 + 4, and the reader keeps the low 32 bits, which are 4.
  EXPECT_EQ(desc->Raw().sampleCount, 4u);
  // A bare string is not a list, so it counts as no view formats, even though it names a valid
  // one.
  EXPECT_EQ(desc->Raw().viewFormatCount, 0u);
  EXPECT_EQ(desc->Raw().viewFormats, nullptr);
}

// A missing format and a null one give the same text, and names are matched by case. In the row
// with dimension "4d" and format 1 both members are bad, and the dimension is named because it is
// read first.
TEST(TextureDescTest, RefusedMembers) {
  struct Row {
    const char* json;
    const char* error;
  } rows[] = {
      {R"({})", "format: null (invalid type: null, expected a valid texture format)"},
      {R"({"format": null})", "format: null (invalid type: null, expected a valid texture format)"},
      {R"({"format": "rgba9unorm"})",
       R"(format: "rgba9unorm" (invalid value: string "rgba9unorm", expected a valid texture format))"},
      {R"({"format": 18})", "format: 18 (invalid type: integer 18, expected a valid texture format)"},
      {R"({"format": "RGBA8UNORM"})",
       R"(format: "RGBA8UNORM" (invalid value: string "RGBA8UNORM", expected a valid texture format))"},
      {R"({"dimension": "4d", "format": 1})",
       R"(dimension: "4d" (invalid value: string "4d", expected one of "1d", "2d", "3d"))"},
      {R"({"format": "r8unorm", "dimension": 2})",
       R"(dimension: 2 (invalid type: integer 2, expected one of "1d", "2d", "3d"))"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(ErrorOf(ReadTextureDesc(J(row.json))), row.error) << row.json;
  }
}

// A name can be known and still not be available. The read then succeeds and the message is left
// in `unsupported`, unlike a misspelt format, which is an error.
TEST(TextureDescTest, NamesThisBuildLacksAreNoted) {
  auto desc = ReadTextureDesc(J(R"({"format": "r64uint"})"));
  ASSERT_TRUE(desc.ok());
  EXPECT_EQ(desc->unsupported.text, "texture format \"r64uint\" is not supported by this build");
  // The main format is fine here, so the text can only come from the view format.
  desc = ReadTextureDesc(J(R"({"format": "r32uint", "viewFormats": ["r64uint"]})"));
  ASSERT_TRUE(desc.ok());
  EXPECT_EQ(desc->unsupported.text, "texture format \"r64uint\" is not supported by this build");
  // The counterpart: these names must leave no note behind.
  for (const char* name : {"nv12", "p010", "rgba16snorm"}) {
    desc = ReadTextureDesc(J(std::string(R"({"format": ")") + name + "\"}"));
    ASSERT_TRUE(desc.ok()) << name;
    EXPECT_FALSE(desc->unsupported.text) << name;
  }
  EXPECT_EQ(ReadTextureDesc(J(R"({"format": "nv12"})"))->Raw().format,
            WGPUTextureFormat_R8BG8Biplanar420Unorm);
}

// The bare lookup comes first, then every member at once, then the refusals.
TEST(ViewDescTest, TextureLookupAndMembers) {
  const Slots slots;
  // Starts at a value no row uses, so finding 2 afterwards proves that the reader wrote it.
  uint64_t texture_id = 99;
  auto desc = ReadViewDesc(J(R"({"texture": 2})"), slots.At(), texture_id);
  ASSERT_TRUE(desc.ok()) << ErrorOf(desc);
  EXPECT_EQ(texture_id, 2u);
  WGPUTextureViewDescriptor raw = desc->Raw();
  // With only the texture given, the members stay undefined or zero, which leaves the choice to
  // WebGPU; no value is copied from the texture.
  EXPECT_EQ(raw.format, WGPUTextureFormat_Undefined);
  EXPECT_EQ(raw.dimension, WGPUTextureViewDimension_Undefined);
  EXPECT_EQ(raw.usage, 0u);
  EXPECT_EQ(raw.aspect, WGPUTextureAspect_All);
  EXPECT_EQ(raw.baseMipLevel, 0u);
  EXPECT_EQ(raw.mipLevelCount, WGPU_MIP_LEVEL_COUNT_UNDEFINED);
  EXPECT_EQ(raw.baseArrayLayer, 0u);
  EXPECT_EQ(raw.arrayLayerCount, WGPU_ARRAY_LAYER_COUNT_UNDEFINED);

  // The four level and layer numbers are all different, so two swapped fields would show up.
  desc = ReadViewDesc(J(R"({"texture": 2, "label": "v", "format": "bgra8unorm",
      "dimension": "2d-array", "usage": 65600, "aspect": "plane1", "baseMipLevel": 1,
      "mipLevelCount": 2, "baseArrayLayer": 3, "arrayLayerCount": 4})"),
                      slots.At(), texture_id);
  ASSERT_TRUE(desc.ok()) << ErrorOf(desc);
  raw = desc->Raw();
  EXPECT_EQ(raw.format, WGPUTextureFormat_BGRA8Unorm);
  EXPECT_EQ(raw.dimension, WGPUTextureViewDimension_2DArray);
  // 65600 is 0x10040; the mask 0x1003F removes bit 0x40 and leaves 0x10000.
  EXPECT_EQ(raw.usage, 0x10000u);
  EXPECT_EQ(raw.aspect, WGPUTextureAspect_Plane1Only);
  EXPECT_EQ(raw.baseMipLevel, 1u);
  EXPECT_EQ(raw.mipLevelCount, 2u);
  EXPECT_EQ(raw.baseArrayLayer, 3u);
  EXPECT_EQ(raw.arrayLayerCount, 4u);

  // Id 3 is a texture view and id 0 an empty entry, so both fail the lookup. 4294967298 is 2^32 +
  // 2 and would find the texture at 2 if ids were cut to 32 bits. Its bad format goes unmentioned,
  // because the lookup comes first.
  struct Row {
    const char* json;
    const char* error;
  } rows[] = {
      {R"({})", "wire: 0 is not a live GPUTexture"},
      {R"({"texture": 3})", "wire: 3 is not a live GPUTexture"},
      {R"({"texture": 4294967298, "format": 5})", "wire: 4294967298 is not a live GPUTexture"},
      {R"({"texture": 2, "aspect": "plane3"})",
       R"(aspect: "plane3" (invalid value: string "plane3", expected one of "all", "stencil-only", "depth-only", "plane0", "plane1", "plane2"))"},
      {R"({"texture": 2, "format": "x", "dimension": "x"})",
       R"(format: "x" (invalid value: string "x", expected a valid texture format))"},
      {R"({"texture": 2, "dimension": "cube-map"})",
       R"(dimension: "cube-map" (invalid value: string "cube-map", expected one of "1d", "2d", "2d-array", "cube", "cube-array", "3d"))"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(ErrorOf(ReadViewDesc(J(row.json), slots.At(), texture_id)), row.error) << row.json;
  }
}

// An empty object must give the defaults of WebGPU's sampler, with no comparison function and
// nothing noted as unsupported.
TEST(SamplerDescTest, DefaultsMembersAndTexts) {
  auto desc = ReadSamplerDesc(J("{}"));
  ASSERT_TRUE(desc.ok());
  WGPUSamplerDescriptor raw = desc->Raw();
  EXPECT_EQ(raw.addressModeU, WGPUAddressMode_ClampToEdge);
  EXPECT_EQ(raw.addressModeV, WGPUAddressMode_ClampToEdge);
  EXPECT_EQ(raw.addressModeW, WGPUAddressMode_ClampToEdge);
  EXPECT_EQ(raw.magFilter, WGPUFilterMode_Nearest);
  EXPECT_EQ(raw.minFilter, WGPUFilterMode_Nearest);
  EXPECT_EQ(raw.mipmapFilter, WGPUMipmapFilterMode_Nearest);
  EXPECT_EQ(raw.lodMinClamp, 0.0f);
  EXPECT_EQ(raw.lodMaxClamp, 32.0f);
  EXPECT_EQ(raw.compare, WGPUCompareFunction_Undefined);
  EXPECT_EQ(raw.maxAnisotropy, 1u);
  EXPECT_FALSE(desc->unsupported.text);

  // Each address mode has a different input, so a key tied to the wrong field would be caught; the
  // null for V counts as absent.
  desc = ReadSamplerDesc(J(R"({"addressModeU": "repeat", "addressModeV": null,
      "addressModeW": "mirror-repeat", "magFilter": "linear", "minFilter": "linear",
      "mipmapFilter": "linear", "lodMinClamp": -1.5, "lodMaxClamp": 4, "compare": "less-equal",
      "maxAnisotropy": 65552})"));
  ASSERT_TRUE(desc.ok()) << ErrorOf(desc);
  raw = desc->Raw();
  EXPECT_EQ(raw.addressModeU, WGPUAddressMode_Repeat);
  EXPECT_EQ(raw.addressModeV, WGPUAddressMode_ClampToEdge);
  EXPECT_EQ(raw.addressModeW, WGPUAddressMode_MirrorRepeat);
  EXPECT_EQ(raw.magFilter, WGPUFilterMode_Linear);
  EXPECT_EQ(raw.minFilter, WGPUFilterMode_Linear);
  EXPECT_EQ(raw.mipmapFilter, WGPUMipmapFilterMode_Linear);
  // The reader passes a negative clamp through unchanged and does not judge its range.
  EXPECT_EQ(raw.lodMinClamp, -1.5f);
  EXPECT_EQ(raw.lodMaxClamp, 4.0f);
  EXPECT_EQ(raw.compare, WGPUCompareFunction_LessEqual);
  // 65552 is 65536 + 16, and the 16-bit field keeps 16.
  EXPECT_EQ(raw.maxAnisotropy, 16u);

  // This mode is listed among the accepted names in the error text below, yet it is only noted
  // here, so the read succeeds.
  desc = ReadSamplerDesc(J(R"({"addressModeV": "clamp-to-border"})"));
  ASSERT_TRUE(desc.ok());
  EXPECT_EQ(desc->unsupported.text,
            "address mode \"clamp-to-border\" is not supported by this build");

  struct Row {
    const char* json;
    const char* error;
  } rows[] = {
      {R"({"addressModeU": "wrap"})",
       R"(addressModeU: "wrap" (invalid value: string "wrap", expected one of "clamp-to-edge", "repeat", "mirror-repeat", "clamp-to-border"))"},
      {R"({"minFilter": true})",
       R"(minFilter: true (invalid type: boolean true, expected one of "nearest", "linear"))"},
      {R"({"mipmapFilter": "cubic"})",
       R"(mipmapFilter: "cubic" (invalid value: string "cubic", expected one of "nearest", "linear"))"},
      {R"({"compare": "less-than", "magFilter": 1})",
       R"(magFilter: 1 (invalid type: integer 1, expected one of "nearest", "linear"))"},
      {R"({"compare": 1.5})",
       R"(compare: 1.5 (invalid type: float 1.5, expected one of "never", "less", "equal", "less-equal", "greater", "not-equal", "greater-equal", "always"))"},
  };
  // In the row where both compare and magFilter are bad, magFilter is named, since the filters are
  // read before the comparison.
  for (const Row& row : rows) EXPECT_EQ(ErrorOf(ReadSamplerDesc(J(row.json))), row.error) << row.json;
}

// The type has no default, unlike the count, which becomes 1 when absent.
TEST(QuerySetDescTest, TypesAndTexts) {
  auto desc = ReadQuerySetDesc(J(R"({"type": "timestamp"})"));
  ASSERT_TRUE(desc.ok());
  EXPECT_EQ(desc->Raw().type, WGPUQueryType_Timestamp);
  EXPECT_EQ(desc->Raw().count, 1u);
  desc = ReadQuerySetDesc(J(R"({"type": "occlusion", "count": 8, "label": "q"})"));
  ASSERT_TRUE(desc.ok());
  EXPECT_EQ(desc->Raw().type, WGPUQueryType_Occlusion);
  EXPECT_EQ(desc->Raw().count, 8u);

  // "None" stands for a type that is missing or not a string, and Some("...") for a string that is
  // not one of the two names.
  struct Row {
    const char* json;
    const char* error;
  } rows[] = {
      {R"({})", "wire: query set type None"},
      {R"({"type": null})", "wire: query set type None"},
      {R"({"type": 1})", "wire: query set type None"},
      {R"({"type": "pipeline-statistics"})",
       R"(wire: query set type Some("pipeline-statistics"))"},
      {R"({"type": "Occlusion"})", R"(wire: query set type Some("Occlusion"))"},
      {R"({"type": "a\"b\\c\nd\u0001"})", R"(wire: query set type Some("a\"b\\c\nd\u{1}"))"},
  };
  for (const Row& row : rows) EXPECT_EQ(ErrorOf(ReadQuerySetDesc(J(row.json))), row.error) << row.json;
}

// Positions in the colour list carry meaning, so gaps are kept, while the depth members depend on
// whether a depth-stencil format is given.
TEST(BundleEncoderDescTest, SlotsAndDepth) {
  auto desc = ReadBundleEncoderDesc(
      J(R"({"colorFormats": ["bgra8unorm", null, "bgra9unorm"], "depthReadOnly": true})"));
  ASSERT_TRUE(desc.ok());
  WGPURenderBundleEncoderDescriptor raw = desc->Raw();
  ASSERT_EQ(raw.colorFormatCount, 3u);
  EXPECT_EQ(raw.colorFormats[0], WGPUTextureFormat_BGRA8Unorm);
  EXPECT_EQ(raw.colorFormats[1], WGPUTextureFormat_Undefined);
  // The misspelt name gives the same gap as the null before it, and the read still succeeds.
  EXPECT_EQ(raw.colorFormats[2], WGPUTextureFormat_Undefined);
  EXPECT_EQ(raw.depthStencilFormat, WGPUTextureFormat_Undefined);
  // The page asked for a read-only depth, but without a depth-stencil format the flag is not read.
  EXPECT_EQ(raw.depthReadOnly, 0u);
  EXPECT_EQ(raw.sampleCount, 1u);

  desc = ReadBundleEncoderDesc(J(R"({"depthStencilFormat": "depth24plus-stencil8",
      "depthReadOnly": true, "stencilReadOnly": true, "sampleCount": 4})"));
  ASSERT_TRUE(desc.ok());
  raw = desc->Raw();
  EXPECT_EQ(raw.colorFormatCount, 0u);
  EXPECT_EQ(raw.depthStencilFormat, WGPUTextureFormat_Depth24PlusStencil8);
  EXPECT_EQ(raw.depthReadOnly, 1u);
  EXPECT_EQ(raw.stencilReadOnly, 1u);
  EXPECT_EQ(raw.sampleCount, 4u);

  // The same kind of misspelling that leaves a gap among the colours is an error for the
  // depth-stencil format.
  EXPECT_EQ(ErrorOf(ReadBundleEncoderDesc(J(R"({"depthStencilFormat": "depth"})"))),
            R"(depthStencilFormat: "depth" (invalid value: string "depth", expected a valid texture format))");
  desc = ReadBundleEncoderDesc(J(R"({"colorFormats": ["r64uint"]})"));
  ASSERT_TRUE(desc.ok());
  EXPECT_EQ(desc->unsupported.text, "texture format \"r64uint\" is not supported by this build");
}

// Checks the sizes and flags of both acceleration structure kinds, and which bad members are
// refused and which are ignored.
TEST(AccelerationStructureDescTest, SizesAndTexts) {
  auto blas = ReadBlasDesc(J(R"({"geometries": [{}, 5, {"vertexFormat": "unorm8x4-bgra",
      "maxVertexCount": 30, "indexFormat": "uint32", "maxIndexCount": 90, "flags": 7}]})"));
  ASSERT_TRUE(blas.ok()) << ErrorOf(blas);
  ASSERT_EQ(blas->geometries.size(), 3u);
  // The empty object and the number 5 both come out as a geometry with default values; neither is
  // skipped, so later geometries keep their index.
  for (int i = 0; i < 2; ++i) {
    const BlasGeometrySize& empty = blas->geometries[i];
    EXPECT_EQ(empty.vertex_format, zwebgpu::GPUVertexFormat::kFloat32x3);
    EXPECT_EQ(empty.max_vertex_count, 0u);
    EXPECT_FALSE(empty.index_format);
    EXPECT_FALSE(empty.max_index_count);
    // The default of a geometry's flags is 1, not 0.
    EXPECT_EQ(empty.flags, 1u);
  }
  const BlasGeometrySize& full = blas->geometries[2];
  EXPECT_EQ(full.vertex_format, zwebgpu::GPUVertexFormat::kUnorm8x4Bgra);
  EXPECT_EQ(full.max_vertex_count, 30u);
  EXPECT_EQ(full.index_format, WGPUIndexFormat_Uint32);
  EXPECT_EQ(full.max_index_count, 90u);
  // The input 7 is cut by the mask 0x3 to 3.
  EXPECT_EQ(full.flags, 3u);
  // No top-level flags were given, so this is the slot's default, and the 7 inside the geometry
  // has no effect on it.
  EXPECT_EQ(blas->flags, 4u);
  EXPECT_FALSE(blas->prefer_update);

  // An object in place of the geometries array counts as none, and 255 is 0xFF, of which the mask
  // keeps 0x7F.
  blas = ReadBlasDesc(J(R"({"geometries": {}, "flags": 255, "updateMode": "prefer-update"})"));
  ASSERT_TRUE(blas.ok());
  EXPECT_TRUE(blas->geometries.empty());
  EXPECT_EQ(blas->flags, 0x7Fu);
  EXPECT_TRUE(blas->prefer_update);

  EXPECT_EQ(ErrorOf(ReadBlasDesc(J(R"({"geometries": [{"indexFormat": "uint8"}]})"))),
            "wire: index format uint8");
  EXPECT_EQ(ErrorOf(ReadBlasDesc(J(R"({"geometries": [{"vertexFormat": "float64x3"}]})"))),
            "vertex format float64x3");
  // Formats given as numbers are ignored, whereas the unknown strings just above are refused.
  EXPECT_TRUE(ReadBlasDesc(J(R"({"geometries": [{"vertexFormat": 3, "indexFormat": 1}]})")).ok());

  TlasSlot tlas = ReadTlasDesc(J(R"({"maxInstances": 12})"));
  EXPECT_EQ(tlas.max_instances, 12u);
  EXPECT_EQ(tlas.flags, 4u);
  EXPECT_FALSE(tlas.prefer_update);
  // Given flags replace the default of 4 and are not combined with it, so the result is 1 and not
  // 5.
  tlas = ReadTlasDesc(J(R"({"flags": 1, "updateMode": "prefer-update"})"));
  EXPECT_EQ(tlas.flags, 1u);
  EXPECT_TRUE(tlas.prefer_update);
}

// Which binding type an entry gets, and its members.
TEST(BindGroupLayoutDescTest, BindingTypes) {
  // Spellings that match no known name do not fail here but fall back to a default: "Float" and
  // "half" to float, "atomic" to write-only, "Storage" to uniform and "NonFiltering" to filtering.
  // Entries 5 and 6 show how one binding type is chosen when an entry has two members.
  auto desc = ReadBindGroupLayoutDesc(J(R"({"entries": [
      {"binding": 0, "visibility": 2, "texture": {}},
      {"binding": 1, "visibility": 1023, "texture": {"sampleType": "Float"}},
      {"binding": 2, "texture": {"sampleType": "half", "viewDimension": "cube",
                                 "multisampled": true}},
      {"binding": 3, "storageTexture": {"access": "atomic", "format": "r32float"}},
      {"binding": 4, "buffer": {"type": "Storage"}},
      {"binding": 5, "buffer": true, "sampler": {}},
      {"binding": 6, "buffer": {"type": "storage", "hasDynamicOffset": true,
                                "minBindingSize": 0}, "sampler": {}},
      {"binding": 7, "buffer": {"type": "read-only-storage", "minBindingSize": 64}},
      {"binding": 8, "sampler": {"type": "comparison"}},
      {"binding": 9, "sampler": {"type": "NonFiltering"}},
      {"binding": 10, "texture": {"sampleType": "unfilterable-float"}},
      {"binding": 11, "storageTexture": {"access": "read-write", "format": "rgba8unorm",
                                         "viewDimension": "2d-array"}}],
      "label": "bgl"})"));
  ASSERT_TRUE(desc.ok()) << ErrorOf(desc);
  ASSERT_EQ(desc->entries.size(), 12u);
  // Refers into `desc`, so it must not be used after `desc` is assigned again further down.
  const auto& e = desc->entries;
  // An entry should have a single binding type in use, so this checks that the other three are
  // marked unused.
  const auto only_texture = [](const WGPUBindGroupLayoutEntry& entry) {
    return entry.buffer.type == WGPUBufferBindingType_BindingNotUsed &&
           entry.sampler.type == WGPUSamplerBindingType_BindingNotUsed &&
           entry.storageTexture.access == WGPUStorageTextureAccess_BindingNotUsed;
  };
  EXPECT_TRUE(only_texture(e[0]));
  EXPECT_EQ(e[0].binding, 0u);
  EXPECT_EQ(e[0].visibility, 2u);
  EXPECT_EQ(e[0].texture.sampleType, WGPUTextureSampleType_Float);
  EXPECT_EQ(e[0].texture.viewDimension, WGPUTextureViewDimension_2D);
  EXPECT_EQ(e[0].texture.multisampled, 0u);
  EXPECT_EQ(e[0].bindingArraySize, 0u);
  // 1023 is 0x3FF; the highest bit is dropped and 0x1FF remains.
  EXPECT_EQ(e[1].visibility, 0x1FFu);
  EXPECT_EQ(e[1].texture.sampleType, WGPUTextureSampleType_Float);
  EXPECT_EQ(e[2].texture.sampleType, WGPUTextureSampleType_Float);
  EXPECT_EQ(e[2].texture.viewDimension, WGPUTextureViewDimension_Cube);
  EXPECT_EQ(e[2].texture.multisampled, 1u);
  EXPECT_EQ(e[3].storageTexture.access, WGPUStorageTextureAccess_WriteOnly);
  EXPECT_EQ(e[3].storageTexture.format, WGPUTextureFormat_R32Float);
  EXPECT_EQ(e[3].storageTexture.viewDimension, WGPUTextureViewDimension_2D);
  EXPECT_EQ(e[3].texture.sampleType, WGPUTextureSampleType_BindingNotUsed);
  EXPECT_EQ(e[4].buffer.type, WGPUBufferBindingType_Uniform);
  // The buffer member is `true` and not an object, so it does not count and the sampler decides.
  EXPECT_EQ(e[5].sampler.type, WGPUSamplerBindingType_Filtering);
  EXPECT_EQ(e[5].buffer.type, WGPUBufferBindingType_BindingNotUsed);
  // Here both members are objects, and the buffer wins over the sampler, which must stay unused.
  EXPECT_EQ(e[6].buffer.type, WGPUBufferBindingType_Storage);
  EXPECT_EQ(e[6].buffer.hasDynamicOffset, 1u);
  EXPECT_EQ(e[6].buffer.minBindingSize, 0u);
  EXPECT_EQ(e[6].sampler.type, WGPUSamplerBindingType_BindingNotUsed);
  EXPECT_EQ(e[7].buffer.type, WGPUBufferBindingType_ReadOnlyStorage);
  EXPECT_EQ(e[7].buffer.minBindingSize, 64u);
  EXPECT_EQ(e[8].sampler.type, WGPUSamplerBindingType_Comparison);
  EXPECT_EQ(e[9].sampler.type, WGPUSamplerBindingType_Filtering);
  EXPECT_EQ(e[10].texture.sampleType, WGPUTextureSampleType_UnfilterableFloat);
  EXPECT_EQ(e[11].storageTexture.access, WGPUStorageTextureAccess_ReadWrite);
  EXPECT_EQ(e[11].storageTexture.viewDimension, WGPUTextureViewDimension_2DArray);
  EXPECT_EQ(std::string(desc->Raw().label.data, desc->Raw().label.length), "bgl");
  EXPECT_FALSE(desc->unsupported.text);

  // The entry is accepted and noted as unsupported, so the read itself succeeds.
  desc = ReadBindGroupLayoutDesc(J(R"({"entries": [{"accelerationStructure": {}}]})"));
  ASSERT_TRUE(desc.ok());
  EXPECT_EQ(desc->unsupported.text, "acceleration structures are not supported by this build");
  // Entries given as an object instead of an array count as no entries.
  desc = ReadBindGroupLayoutDesc(J(R"({"entries": {"0": {}}})"));
  ASSERT_TRUE(desc.ok());
  EXPECT_TRUE(desc->entries.empty());
}

// An entry without a usable binding member is refused with its whole JSON in the text; a null
// buffer or a texture of 1 does not count as one. Unlike the sample types and access names above,
// a bad view dimension or storage format is an error, and the storage format is reported ahead of
// the view dimension.
TEST(BindGroupLayoutDescTest, RefusedEntries) {
  struct Row {
    const char* json;
    const char* error;
  } rows[] = {
      {R"({"entries": [5]})", "wire: bind group layout entry 5"},
      {R"({"entries": [{"binding": 1, "visibility": 2}]})",
       R"(wire: bind group layout entry {"binding":1,"visibility":2})"},
      {R"({"entries": [{"buffer": null, "texture": 1}]})",
       R"(wire: bind group layout entry {"buffer":null,"texture":1})"},
      {R"({"entries": [{"storageTexture": {}}]})",
       "storage format: null (invalid type: null, expected a valid texture format)"},
      {R"({"entries": [{"texture": {"viewDimension": "4d"}}]})",
       R"(viewDimension: "4d" (invalid value: string "4d", expected one of "1d", "2d", "2d-array", "cube", "cube-array", "3d"))"},
      {R"({"entries": [{"texture": {}}, {"storageTexture": {"format": "x", "viewDimension": 1}}]})",
       R"(storage format: "x" (invalid value: string "x", expected a valid texture format))"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(ErrorOf(ReadBindGroupLayoutDesc(J(row.json))), row.error) << row.json;
  }
}

// A null element is allowed and keeps its place, so [5, null, 5] counts three groups.
TEST(PipelineLayoutDescTest, GroupElements) {
  const Slots slots;
  auto desc = ReadPipelineLayoutDesc(J(R"({"bindGroupLayouts": [5, null, 5]})"), slots.At());
  ASSERT_TRUE(desc.ok()) << ErrorOf(desc);
  EXPECT_EQ(desc->Raw().bindGroupLayoutCount, 3u);
  EXPECT_EQ(ReadPipelineLayoutDesc(J(R"({})"), slots.At())->Raw().bindGroupLayoutCount, 0u);
  struct Row {
    const char* json;
    const char* error;
  } rows[] = {
      {R"({"bindGroupLayouts": [1]})", "wire: 1 is not a GPUBindGroupLayout"},
      {R"({"bindGroupLayouts": [5, "5"]})", R"(wire: "5" is not a GPUBindGroupLayout)"},
      {R"({"bindGroupLayouts": [6]})", "wire: 6 is not a GPUBindGroupLayout"},
      {R"({"bindGroupLayouts": [99]})", "wire: 99 is not a GPUBindGroupLayout"},
      {R"({"bindGroupLayouts": [-5]})", "wire: -5 is not a GPUBindGroupLayout"},
      {R"({"bindGroupLayouts": [{"id": 5}]})", R"(wire: {"id":5} is not a GPUBindGroupLayout)"},
  };
  // Ids 1 and 6 are live entries of other kinds, and 99 lies beyond the table. The text repeats
  // the element as JSON, so the string "5" keeps its quotes and is not taken for the id 5.
  for (const Row& row : rows) {
    EXPECT_EQ(ErrorOf(ReadPipelineLayoutDesc(J(row.json), slots.At())), row.error) << row.json;
  }
}

// A resource is either a bare id or an object with a buffer and an optional range.
TEST(BindGroupDescTest, ResourcesAndTexts) {
  const Slots slots;
  auto desc = ReadBindGroupDesc(J(R"({"layout": 5, "entries": [
      {"binding": 0, "resource": 1}, {"binding": 1, "resource": {"buffer": 1, "size": 0}},
      {"binding": 2, "resource": {"buffer": 1, "offset": 256}}, {"binding": 3, "resource": 3},
      {"binding": 4, "resource": 4}]})"),
                                slots.At());
  ASSERT_TRUE(desc.ok()) << ErrorOf(desc);
  const auto& e = desc->entries;
  ASSERT_EQ(e.size(), 5u);
  EXPECT_EQ(e[0].offset, 0u);
  // A bare buffer id binds the whole buffer from offset 0.
  EXPECT_EQ(e[0].size, WGPU_WHOLE_SIZE);
  EXPECT_EQ(e[1].offset, 0u);
  // An explicit size of 0 is kept; only an absent size becomes WGPU_WHOLE_SIZE, as the next entry
  // shows.
  EXPECT_EQ(e[1].size, 0u);
  EXPECT_EQ(e[2].offset, 256u);
  EXPECT_EQ(e[2].size, WGPU_WHOLE_SIZE);
  EXPECT_EQ(e[3].binding, 3u);
  EXPECT_EQ(e[4].binding, 4u);
  EXPECT_FALSE(desc->unsupported.text);

  // Id 7 is the top-level acceleration structure, which is recognised and noted, where an id of a
  // wrong kind would be refused.
  desc = ReadBindGroupDesc(J(R"({"layout": 5, "entries": [{"resource": 7}]})"), slots.At());
  ASSERT_TRUE(desc.ok());
  EXPECT_EQ(desc->unsupported.text, "acceleration structures are not supported by this build");

  struct Row {
    const char* json;
    const char* error;
  } rows[] = {
      {R"({"layout": 6})", "wire: createBindGroup layout"},
      {R"({"entries": [{"resource": 2}]})", "wire: createBindGroup layout"},
      {R"({"layout": 5, "entries": [{"resource": 2}]})", "wire: binding resource 2"},
      {R"({"layout": 5, "entries": [{"resource": null}]})", "wire: binding resource null"},
      {R"({"layout": 5, "entries": [{"binding": 1}]})", "wire: binding resource null"},
      {R"({"layout": 5, "entries": [{"resource": "1"}]})", R"(wire: binding resource "1")"},
      {R"({"layout": 5, "entries": [{"resource": 5}]})", "wire: binding resource 5"},
      {R"({"layout": 5, "entries": [{"resource": {"buffer": 3}}]})",
       "wire: 3 is not a live GPUBuffer"},
      {R"({"layout": 5, "entries": [{"resource": {}}]})", "wire: 0 is not a live GPUBuffer"},
  };
  // The layout is checked before the entries, so the row lacking a layout never reaches its bad
  // resource. Id 2 is refused because it is a texture and not a view of one. An object without a
  // buffer member looks up id 0, which is an empty entry.
  for (const Row& row : rows) {
    EXPECT_EQ(ErrorOf(ReadBindGroupDesc(J(row.json), slots.At())), row.error) << row.json;
  }
}

}  // namespace
}  // namespace zantrel_host::wire
