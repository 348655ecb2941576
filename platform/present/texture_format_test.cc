/*
 * Checks format decisions on plain values, with no GPU device. One group covers the lookups on one
 * or two formats: name, sRGB pair, copy compatibility and linear light. The other covers the
 * choices that pick a window surface's format, present mode and alpha mode out of a list of
 * offers. The format choice is built on the sRGB lookups, so a changed pair can break both groups.
 */
#include "platform/present/texture_format.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/present/x11/surface_output.h"

namespace zpresent {
namespace {

TEST(TextureFormatTest, NamesAsTheLibrarySpellsThem) {
  struct Case {
    WGPUTextureFormat format;
    std::string name;
  };
  // Undefined is an enumerator of its own, so it has its own name. 0x7777 matches no case of the
  // generated switch and reaches the return after it, which gives "Unknown".
  const std::vector<Case> cases = {
      {WGPUTextureFormat_RGBA8Snorm, "RGBA8Snorm"},
      {WGPUTextureFormat_BGRA8UnormSrgb, "BGRA8UnormSrgb"},
      {WGPUTextureFormat_RGB10A2Unorm, "RGB10A2Unorm"},
      {WGPUTextureFormat_ASTC12x12UnormSrgb, "ASTC12x12UnormSrgb"},
      {WGPUTextureFormat_R16Unorm, "R16Unorm"},
      {WGPUTextureFormat_Undefined, "Undefined"},
      {static_cast<WGPUTextureFormat>(0x7777), "Unknown"},
  };
  for (const Case& c : cases) EXPECT_EQ(TextureFormatName(c.format), c.name);
}

TEST(TextureFormatTest, SrgbPairsHoldTheSameBytes) {
  EXPECT_TRUE(IsSrgb(WGPUTextureFormat_RGBA8UnormSrgb));
  EXPECT_FALSE(IsSrgb(WGPUTextureFormat_RGBA16Float));
  EXPECT_EQ(LinearVariant(WGPUTextureFormat_BGRA8UnormSrgb), WGPUTextureFormat_BGRA8Unorm);
  EXPECT_EQ(SrgbVariant(WGPUTextureFormat_RGBA8Unorm), WGPUTextureFormat_RGBA8UnormSrgb);
  // No pair contains RGB10A2Unorm, so the lookup hands its argument back. IsSrgb relies on the
  // same rule: a format counts as sRGB only when LinearVariant changes it.
  EXPECT_EQ(SrgbVariant(WGPUTextureFormat_RGB10A2Unorm), WGPUTextureFormat_RGB10A2Unorm);
  EXPECT_TRUE(CopyCompatible(WGPUTextureFormat_BGRA8Unorm, WGPUTextureFormat_BGRA8UnormSrgb));
  EXPECT_TRUE(CopyCompatible(WGPUTextureFormat_RGBA16Float, WGPUTextureFormat_RGBA16Float));
  // Both have four 8-bit channels but in a different order, so a copy of raw bytes would swap red
  // and blue.
  EXPECT_FALSE(CopyCompatible(WGPUTextureFormat_RGBA8Unorm, WGPUTextureFormat_BGRA8Unorm));
  EXPECT_TRUE(HoldsLinearLight(WGPUTextureFormat_BGRA8UnormSrgb));
  EXPECT_TRUE(HoldsLinearLight(WGPUTextureFormat_RGBA16Float));
  EXPECT_FALSE(HoldsLinearLight(WGPUTextureFormat_BGRA8Unorm));
  EXPECT_FALSE(HoldsLinearLight(WGPUTextureFormat_RGB10A2Unorm));
}

TEST(SurfaceChoiceTest, FormatStoresWhatTheWindowShowsKeepingTheBytesWherePossible) {
  const std::vector<WGPUTextureFormat> bgra = {WGPUTextureFormat_BGRA8UnormSrgb,
                                               WGPUTextureFormat_BGRA8Unorm};
  const std::vector<WGPUTextureFormat> rgba_linear = {WGPUTextureFormat_RGBA8Unorm};
  const std::vector<WGPUTextureFormat> srgb_only = {WGPUTextureFormat_RGBA8UnormSrgb,
                                                    WGPUTextureFormat_BGRA8UnormSrgb};
  struct Case {
    WGPUTextureFormat buffer;
    const std::vector<WGPUTextureFormat>* offered;
    WGPUTextureFormat surface;
  };
  const std::vector<WGPUTextureFormat> none;
  // The order of an offer does not decide while a known format is in it. RGBA16Float among
  // srgb_only has no linear form there, and neither 8-bit linear format is offered, so
  // BGRA8UnormSrgb wins by preference although it is listed second. Only the empty list gives
  // Undefined.
  const std::vector<Case> cases = {
      {WGPUTextureFormat_BGRA8Unorm, &bgra, WGPUTextureFormat_BGRA8Unorm},
      // The sRGB partner holds the same bytes: a copy shows them unchanged, and a layer drawn
      // over them mixes with the values the window shows.
      {WGPUTextureFormat_BGRA8UnormSrgb, &bgra, WGPUTextureFormat_BGRA8Unorm},
      {WGPUTextureFormat_RGBA8Unorm, &bgra, WGPUTextureFormat_BGRA8Unorm},
      {WGPUTextureFormat_RGBA8UnormSrgb, &bgra, WGPUTextureFormat_BGRA8Unorm},
      {WGPUTextureFormat_RGB10A2Unorm, &bgra, WGPUTextureFormat_BGRA8Unorm},
      {WGPUTextureFormat_RGBA16Float, &bgra, WGPUTextureFormat_BGRA8Unorm},
      {WGPUTextureFormat_RGBA8UnormSrgb, &rgba_linear, WGPUTextureFormat_RGBA8Unorm},
      {WGPUTextureFormat_RGBA16Float, &rgba_linear, WGPUTextureFormat_RGBA8Unorm},
      // Only encoding surfaces: the buffer's bytes where a copy keeps them.
      {WGPUTextureFormat_BGRA8Unorm, &srgb_only, WGPUTextureFormat_BGRA8UnormSrgb},
      {WGPUTextureFormat_RGBA16Float, &srgb_only, WGPUTextureFormat_BGRA8UnormSrgb},
      {WGPUTextureFormat_BGRA8Unorm, &none, WGPUTextureFormat_Undefined},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ChooseSurfaceFormat(c.buffer, *c.offered), c.surface)
        << TextureFormatName(c.buffer) << " among " << c.offered->size();
  }
}

TEST(SurfaceChoiceTest, ModesFallBackToWhatEverySurfaceOffers) {
  const std::vector<WGPUPresentMode> all = {WGPUPresentMode_Immediate, WGPUPresentMode_Mailbox,
                                            WGPUPresentMode_Fifo};
  const std::vector<WGPUPresentMode> fifo = {WGPUPresentMode_Fifo};
  EXPECT_EQ(ChoosePresentMode(WGPUPresentMode_Mailbox, all), WGPUPresentMode_Mailbox);
  EXPECT_EQ(ChoosePresentMode(WGPUPresentMode_Immediate, fifo), WGPUPresentMode_Fifo);

  const std::vector<WGPUCompositeAlphaMode> x11 = {WGPUCompositeAlphaMode_Opaque,
                                                   WGPUCompositeAlphaMode_Inherit};
  EXPECT_EQ(ChooseAlphaMode(false, x11), WGPUCompositeAlphaMode_Opaque);
  // Premultiplied is not offered here, and Inherit is tried before Opaque.
  EXPECT_EQ(ChooseAlphaMode(true, x11), WGPUCompositeAlphaMode_Inherit);
  const std::vector<WGPUCompositeAlphaMode> premultiplied = {WGPUCompositeAlphaMode_Premultiplied};
  EXPECT_EQ(ChooseAlphaMode(true, premultiplied), WGPUCompositeAlphaMode_Premultiplied);
  // Opaque and Inherit are both missing, so the first offered mode is taken, even though it is not
  // what an opaque picture asks for.
  EXPECT_EQ(ChooseAlphaMode(false, premultiplied), WGPUCompositeAlphaMode_Premultiplied);
}

}  // namespace
}  // namespace zpresent
