// The mapping of converted pipeline descriptors onto the implementation's forms: every
// enumeration value reaches the implementation's value of the same name (checked against the
// implementation's own declarations, so a table out of step fails here), and the lists keep
// their length, order and empty entries.
#include "kestrine/pipeline_descriptor.h"

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>

namespace kestrine {
namespace {

// Names compared without case, dashes and underscores: "unorm10-10-10-2" is Unorm10_10_10_2,
// "one-minus-src1-alpha" is OneMinusSrc1Alpha, "ccw" is CCW.
std::string Folded(std::string_view name) {
  std::string out;
  for (char c : name) {
    // Dropping separators runs the digits together: "unorm10-10-10-2" and "Unorm10_10_10_2" both
    // become "unorm1010102".
    if (c == '-' || c == '_') continue;
    // The cast to unsigned char is needed because std::tolower is undefined for negative values
    // other than EOF, which a plain char may hold.
    out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

// The enumerators of `WGPU<type>` in the implementation's declarations, by folded name.
std::map<std::string, int> CoreValues(std::string_view type) {
  // Read from the source tree at run time. If the file cannot be opened the text stays empty and
  // so does the map, which the caller's first assertion reports.
  std::ifstream file(std::string(ZANTREL_SOURCE_DIR) + "/platform/gpu/webgpu_gen.h");
  std::stringstream text;
  text << file.rdbuf();
  // A named copy, because the regex iterators point into this string, and into the regex below,
  // throughout the loop.
  const std::string all = text.str();
  std::map<std::string, int> values;
  // The underscore straight after the type keeps out types whose names merely begin the same way.
  // Since \w also matches underscores and digits, a name such as Unorm10_10_10_2 is captured
  // whole. Enumerators are found only when written with a hexadecimal value and a trailing comma.
  const std::regex line("WGPU" + std::string(type) + "_(\\w+) = (0x[0-9A-Fa-f]+),");
  for (auto it = std::sregex_iterator(all.begin(), all.end(), line); it != std::sregex_iterator();
       ++it) {
    const std::string name = (*it)[1];
    // Force32 is a filler that makes the C enum 32 bits wide, not a value to map to.
    if (name == "Force32") continue;
    values[Folded(name)] = static_cast<int>(std::stoul((*it)[2], nullptr, 16));
  }
  return values;
}

// Walks the binding's values by casting 0 to count - 1, so the enumeration must be contiguous from
// zero. The check runs from the binding to the implementation: an implementation value without a
// counterpart, such as Undefined, is not reported. A failed ASSERT leaves this function but not
// the calling test, so the other enumerations are still checked.
template <typename E>
void ExpectMappedByName(std::string_view core_type, size_t count,
                        const std::function<int(E)>& to_core) {
  const std::map<std::string, int> core = CoreValues(core_type);
  ASSERT_FALSE(core.empty()) << core_type;
  for (size_t i = 0; i < count; ++i) {
    const E value = static_cast<E>(i);
    const std::string name(NameOf(value));
    auto it = core.find(Folded(name));
    // Fatal, because the next line dereferences the iterator.
    ASSERT_NE(it, core.end()) << core_type << " has no value named like '" << name << "'";
    EXPECT_EQ(to_core(value), it->second) << core_type << " '" << name << "'";
  }
}

TEST(PipelineDescriptorTest, EveryEnumerationMapsByName) {
  // The enumeration is named explicitly because it cannot be deduced from a lambda through
  // std::function. Each lambda also turns the C enum result into the int that the comparison uses.
  // An enumeration added to the mapping needs its own call here.
  ExpectMappedByName<GPUVertexFormat>("VertexFormat", kGPUVertexFormatCount,
                                      [](GPUVertexFormat v) { return VertexFormatToCore(v); });
  ExpectMappedByName<GPUVertexStepMode>(
      "VertexStepMode", kGPUVertexStepModeCount,
      [](GPUVertexStepMode v) { return VertexStepModeToCore(v); });
  ExpectMappedByName<GPUPrimitiveTopology>(
      "PrimitiveTopology", kGPUPrimitiveTopologyCount,
      [](GPUPrimitiveTopology v) { return PrimitiveTopologyToCore(v); });
  ExpectMappedByName<GPUIndexFormat>("IndexFormat", kGPUIndexFormatCount,
                                     [](GPUIndexFormat v) { return IndexFormatToCore(v); });
  ExpectMappedByName<GPUFrontFace>("FrontFace", kGPUFrontFaceCount,
                                   [](GPUFrontFace v) { return FrontFaceToCore(v); });
  ExpectMappedByName<GPUCullMode>("CullMode", kGPUCullModeCount,
                                  [](GPUCullMode v) { return CullModeToCore(v); });
  ExpectMappedByName<GPUCompareFunction>(
      "CompareFunction", kGPUCompareFunctionCount,
      [](GPUCompareFunction v) { return CompareFunctionToCore(v); });
  ExpectMappedByName<GPUStencilOperation>(
      "StencilOperation", kGPUStencilOperationCount,
      [](GPUStencilOperation v) { return StencilOperationToCore(v); });
  ExpectMappedByName<GPUBlendOperation>(
      "BlendOperation", kGPUBlendOperationCount,
      [](GPUBlendOperation v) { return BlendOperationToCore(v); });
  ExpectMappedByName<GPUBlendFactor>("BlendFactor", kGPUBlendFactorCount,
                                     [](GPUBlendFactor v) { return BlendFactorToCore(v); });
}

// The binding's order is the WebIDL order, which the converters' stored values follow.
template <typename E>
int IndexOf(std::optional<E> parsed) {
  // -1 is no valid index, so a name that fails to parse shows up as a plain mismatch instead of
  // reading an empty optional.
  return parsed ? static_cast<int>(*parsed) : -1;
}

// Pins positions, which the test by name cannot do: it would still pass if an enumeration and its
// mapping were reordered together.
TEST(PipelineDescriptorTest, EnumerationIndices) {
  EXPECT_EQ(IndexOf(ParseGPUVertexFormat("float32x3")), 29);
  EXPECT_EQ(IndexOf(ParseGPUVertexFormat("unorm10-10-10-2")), 39);
  EXPECT_EQ(IndexOf(ParseGPUVertexFormat("unorm8x4-bgra")), 40);
  EXPECT_EQ(IndexOf(ParseGPUPrimitiveTopology("triangle-list")), 3);
  EXPECT_EQ(IndexOf(ParseGPUCompareFunction("always")), 7);
  EXPECT_EQ(IndexOf(ParseGPUBlendFactor("constant")), 11);
  EXPECT_EQ(IndexOf(ParseGPUBlendFactor("one-minus-constant")), 12);
  EXPECT_EQ(IndexOf(ParseGPUBlendFactor("src1")), 13);
  EXPECT_EQ(IndexOf(ParseGPUBlendFactor("one-minus-src1")), 14);
  EXPECT_EQ(IndexOf(ParseGPUBlendFactor("src1-alpha")), 15);
  EXPECT_EQ(IndexOf(ParseGPUBlendFactor("one-minus-src1-alpha")), 16);
  EXPECT_EQ(IndexOf(ParseGPUStencilOperation("decrement-wrap")), 7);
  EXPECT_EQ(IndexOf(ParseGPUBlendOperation("max")), 4);
  // The counts tie in with the indices above: the last vertex format is 40 of 41 and the last
  // blend factor 16 of 17. They also bound the loop of the test by name.
  EXPECT_EQ(kGPUVertexFormatCount, 41u);
  EXPECT_EQ(kGPUBlendFactorCount, 17u);
}

// Leaves stepMode at the struct's default, which the slot test expects to arrive as Vertex.
GPUVertexBufferLayout Layout(uint64_t stride, std::vector<GPUVertexAttribute> attributes) {
  GPUVertexBufferLayout layout;
  layout.arrayStride = stride;
  layout.attributes = std::move(attributes);
  return layout;
}

// Puts an absent buffer between two present ones, so a builder that skipped empty entries would
// return two layouts and move the instanced one to slot 1.
TEST(PipelineDescriptorTest, VertexBuffersKeepTheirSlots) {
  std::vector<std::optional<GPUVertexBufferLayout>> buffers;
  buffers.push_back(Layout(8, {{GPUVertexFormat::kUnorm1010102, 0, 0}}));
  buffers.push_back(std::nullopt);
  GPUVertexBufferLayout instanced =
      Layout(16, {{GPUVertexFormat::kUnorm8x4Bgra, 4, 1}, {GPUVertexFormat::kFloat32x3, 8, 5}});
  instanced.stepMode = GPUVertexStepMode::kInstance;
  buffers.push_back(instanced);

  // Declared before the layouts that point into it, so it is also destroyed after them.
  std::vector<std::vector<WGPUVertexAttribute>> attributes;
  std::vector<WGPUVertexBufferLayout> layouts = CollectVertexBufferLayouts(buffers, attributes);
  ASSERT_EQ(layouts.size(), 3u);

  EXPECT_EQ(layouts[0].stepMode, WGPUVertexStepMode_Vertex);
  EXPECT_EQ(layouts[0].arrayStride, 8u);
  // Fatal assertions on the counts guard the element reads that follow.
  ASSERT_EQ(layouts[0].attributeCount, 1u);
  EXPECT_EQ(layouts[0].attributes[0].format, WGPUVertexFormat_Unorm10_10_10_2);

  // The empty slot is unused; the next layout keeps slot 2.
  EXPECT_EQ(layouts[1].stepMode, WGPUVertexStepMode_Undefined);
  EXPECT_EQ(layouts[1].attributeCount, 0u);

  EXPECT_EQ(layouts[2].stepMode, WGPUVertexStepMode_Instance);
  EXPECT_EQ(layouts[2].arrayStride, 16u);
  ASSERT_EQ(layouts[2].attributeCount, 2u);
  EXPECT_EQ(layouts[2].attributes[0].format, WGPUVertexFormat_Unorm8x4BGRA);
  EXPECT_EQ(layouts[2].attributes[0].offset, 4u);
  EXPECT_EQ(layouts[2].attributes[0].shaderLocation, 1u);
  EXPECT_EQ(layouts[2].attributes[1].format, WGPUVertexFormat_Float32x3);
  EXPECT_EQ(layouts[2].attributes[1].shaderLocation, 5u);
}

TEST(PipelineDescriptorTest, ColorTargetsKeepTheirPlaces) {
  // All three start absent; entry 0 is left that way to stand for the unused attachment.
  std::vector<std::optional<GPUColorTargetState>> targets(3);
  // Given in the order blend, format, write mask. 0x1F sets one bit beyond the four colour
  // channels of 0xF, so the check below would fail if the mapping trimmed the mask.
  targets[1] = GPUColorTargetState{std::nullopt, GPUTextureFormat::kRgba8unorm, 0x1F};
  GPUBlendState blend;
  // The converted struct's order is destination factor, operation, source factor, which differs
  // from the implementation's. Two different factors make an exchange visible. The alpha component
  // is deliberately not set.
  blend.color = {GPUBlendFactor::kOneMinusSrc1Alpha, GPUBlendOperation::kReverseSubtract,
                 GPUBlendFactor::kConstant};
  targets[2] = GPUColorTargetState{blend, GPUTextureFormat::kBgra8unorm, 0xF};

  std::vector<WGPUBlendState> blends;
  std::vector<WGPUColorTargetState> out = CollectColorTargets(targets, blends);
  ASSERT_EQ(out.size(), 3u);

  EXPECT_EQ(out[0].format, WGPUTextureFormat_Undefined);
  EXPECT_EQ(out[0].blend, nullptr);

  // No blend is no blend state, not a default one; the write mask passes unchanged.
  EXPECT_EQ(out[1].format, WGPUTextureFormat_RGBA8Unorm);
  EXPECT_EQ(out[1].blend, nullptr);
  EXPECT_EQ(out[1].writeMask, 0x1Fu);

  EXPECT_EQ(out[2].format, WGPUTextureFormat_BGRA8Unorm);
  // Entry 2 must have a blend state before its fields are read through the pointer.
  ASSERT_NE(out[2].blend, nullptr);
  EXPECT_EQ(out[2].blend->color.srcFactor, WGPUBlendFactor_Constant);
  EXPECT_EQ(out[2].blend->color.dstFactor, WGPUBlendFactor_OneMinusSrc1Alpha);
  EXPECT_EQ(out[2].blend->color.operation, WGPUBlendOperation_ReverseSubtract);
  // The untouched alpha component arrives with the converted struct's defaults, one, zero and add,
  // which replace the destination with the source.
  EXPECT_EQ(out[2].blend->alpha.srcFactor, WGPUBlendFactor_One);
  EXPECT_EQ(out[2].blend->alpha.dstFactor, WGPUBlendFactor_Zero);
  EXPECT_EQ(out[2].blend->alpha.operation, WGPUBlendOperation_Add);
}

TEST(PipelineDescriptorTest, ConstantsKeepNamesAndOrder) {
  // An empty map gives an empty list rather than a placeholder entry.
  EXPECT_TRUE(CollectPipelineConstants({}).empty());
  // The names are not in sorted order: sorting would put "1000" before "scale", so the checks
  // below also prove that the map's order is kept. A numeric name passes as text like any other.
  const Record<double> constants = {{"scale", 0.5}, {"1000", -2.0}};
  std::vector<WGPUConstantEntry> out = CollectPipelineConstants(constants);
  ASSERT_EQ(out.size(), 2u);
  // Builds the string from pointer and length, since a string view need not end in a null
  // character.
  EXPECT_EQ(std::string(out[0].key.data, out[0].key.length), "scale");
  EXPECT_EQ(out[0].value, 0.5);
  EXPECT_EQ(std::string(out[1].key.data, out[1].key.length), "1000");
  EXPECT_EQ(out[1].value, -2.0);
}

}  // namespace
}  // namespace kestrine
