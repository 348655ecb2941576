// The texture-format table against the WebGPU library's own names: every named format must map
// to the library's format of the same name, read from the declarations generated from the
// library's description, never to a neighbour; and back by name.
#include "webgpu/texture_format.h"

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace zwebgpu {
namespace {

// "rgba8unorm-srgb" and "RGBA8UnormSrgb" both read "rgba8unormsrgb".
std::string Normalized(std::string_view name) {
  std::string out;
  for (char c : name) {
    if (c == '-' || c == '_') continue;
    // The cast to unsigned char comes first because std::tolower is undefined for a negative char
    // value.
    out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

// The library's texture formats by normalised name, from its generated declarations.
std::map<std::string, long> LibraryFormats() {
  // The path starts at a build-time source directory, so the working directory doesn't matter. If
  // the file can't be opened, the text stays empty and so does the map, which the size assertion
  // in the first test then reports.
  std::ifstream file(std::string(ZANTREL_SOURCE_DIR) + "/platform/gpu/webgpu_gen.h");
  std::stringstream text;
  text << file.rdbuf();
  std::map<std::string, long> formats;
  // The regex iterators point into this string and at the regex below, so both must be named
  // locals that outlive the loop.
  const std::string source = text.str();
  // Group 1 is the name after the prefix and group 2 its hexadecimal value. An entry written in
  // decimal or as an expression would not match and would be left out of the map.
  const std::regex entry(R"(WGPUTextureFormat_(\w+) = (0x[0-9A-Fa-f]+))");
  for (std::sregex_iterator it(source.begin(), source.end(), entry), end; it != end; ++it) {
    // Base 16 lets std::stol accept the 0x prefix: "0x1F" gives 31. Two names that normalise alike
    // would share one entry, the later value winning.
    formats[Normalized((*it)[1].str())] = std::stol((*it)[2].str(), nullptr, 16);
  }
  return formats;
}

TEST(TextureFormatTest, EveryFormatMapsToTheLibrarysFormatOfTheSameName) {
  const std::map<std::string, long> library = LibraryFormats();
  // Strictly greater, since the library also has formats that scripts can't name, such as
  // R16Unorm. This also stops the test when nothing was parsed.
  ASSERT_GT(library.size(), kGPUTextureFormatCount);
  std::set<WGPUTextureFormat> seen;
  for (size_t i = 0; i < kGPUTextureFormatCount; ++i) {
    const auto format = static_cast<GPUTextureFormat>(i);
    const std::string name(NameOf(format));
    auto it = library.find(Normalized(name));
    // Fatal, because the iterator is dereferenced just below.
    ASSERT_NE(it, library.end()) << name << " has no format of that name in the library";
    const WGPUTextureFormat core = TextureFormatToCore(format);
    EXPECT_EQ(static_cast<long>(core), it->second) << name;
    EXPECT_TRUE(seen.insert(core).second) << name << " shares its library format";
    // The reverse lookup returns the first matching index, so a format listed twice in the table
    // would come back as the earlier name.
    EXPECT_EQ(TextureFormatFromCore(core), format) << name;
    EXPECT_EQ(ParseGPUTextureFormat(name), format) << name;
  }
  // Parsing is exact: upper case, a trailing space and the empty string are each refused.
  EXPECT_EQ(ParseGPUTextureFormat("RGBA8UNORM"), std::nullopt);
  EXPECT_EQ(ParseGPUTextureFormat("rgba8unorm-srgb "), std::nullopt);
  EXPECT_EQ(ParseGPUTextureFormat(""), std::nullopt);
}

TEST(TextureFormatTest, FormatsNoScriptCanNameHaveNoNamedFormat) {
  EXPECT_EQ(TextureFormatFromCore(WGPUTextureFormat_Undefined), std::nullopt);
  EXPECT_EQ(TextureFormatFromCore(WGPUTextureFormat_R16Unorm), std::nullopt);
}

TEST(TextureFormatTest, ListsKeepOrderAndEmptySlots) {
  const GPUTextureFormat formats[] = {GPUTextureFormat::kBgra8unorm,
                                      GPUTextureFormat::kAstc12x12UnormSrgb};
  EXPECT_EQ(CollectViewFormats(formats),
            (std::vector<WGPUTextureFormat>{WGPUTextureFormat_BGRA8Unorm,
                                            WGPUTextureFormat_ASTC12x12UnormSrgb}));
  // Position carries meaning here: dropping the empty entries would move R8Unorm from slot 1 to
  // slot 0.
  const std::optional<GPUTextureFormat> color[] = {std::nullopt, GPUTextureFormat::kR8unorm,
                                                   std::nullopt};
  EXPECT_EQ(CollectOptionalColorFormats(color),
            (std::vector<WGPUTextureFormat>{WGPUTextureFormat_Undefined,
                                            WGPUTextureFormat_R8Unorm,
                                            WGPUTextureFormat_Undefined}));
  EXPECT_TRUE(CollectViewFormats({}).empty());
}

TEST(TextureFormatTest, StencilAspects) {
  std::set<std::string_view> with_stencil;
  for (size_t i = 0; i < kGPUTextureFormatCount; ++i) {
    const auto format = static_cast<GPUTextureFormat>(i);
    if (HasStencil(TextureFormatToCore(format))) with_stencil.insert(NameOf(format));
  }
  // Comparing whole sets catches a format wrongly reported as well as one missed; depth24plus, for
  // instance, must stay out.
  EXPECT_EQ(with_stencil, (std::set<std::string_view>{"stencil8", "depth24plus-stencil8",
                                                      "depth32float-stencil8"}));
}

}  // namespace
}  // namespace zwebgpu
