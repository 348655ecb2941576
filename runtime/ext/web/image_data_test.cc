// ImageData on a real isolate: both constructor forms, their size checks with the exact
// DOMException texts, and the settings dictionary.
#include <gtest/gtest.h>

#include "runtime/ext/ext_test_support.h"

namespace zrt::ext {
namespace {

using testing::ExpectShows;
using testing::MakeWebRuntime;
using testing::Show;

// Builds ImageData objects from sizes and from existing pixel arrays in one runtime, and compares
// their fields or the thrown error with exact text. The first argument decides the form: a
// Uint8ClampedArray is taken as pixels, with the height optional, and other values are converted
// to a width.
TEST(ImageDataTest, ConstructorsAndTheirChecks) {
  auto runtime = MakeWebRuntime();
  ASSERT_NE(runtime, nullptr);
  // px(n) makes a zeroed pixel array of n bytes, which is n / 4 pixels.
  Show(*runtime, "(globalThis.ImageData = ext.imageData.ImageData,"
                 " globalThis.px = (n) => new Uint8ClampedArray(n))");
  // A pixel takes 4 bytes, so 2 by 3 gives 24, and 16 bytes at width 2 give height 16 / 8 = 2.
  // Given pixels are used without a copy, as d.data === a shows. The length checks differ: 6 bytes
  // are no whole number of pixels, while 12 bytes are 3 pixels but no whole number of 8-byte rows.
  // A Uint8Array is not pixel data here, so it is converted to a width, and "0,0,0,0" is not a
  // number.
  ExpectShows(*runtime, {
      {"(() => { const d = new ImageData(2, 3);"
       " return [d.width, d.height, d.data.length, d.colorSpace, d.data.every((b) => b === 0)]"
       ".join(); })()",
       "2,3,24,srgb,true"},
      {"(() => { const a = px(16); const d = new ImageData(a, 2, 2, { colorSpace: 'display-p3' });"
       " return [d.width, d.height, d.data === a, d.colorSpace].join(); })()",
       "2,2,true,display-p3"},
      {"new ImageData(px(16), 2).height", "2"},
      {"new ImageData(px(16), 2, 3)",
       "IndexSizeError: The input data length is not equal to (4 * width * height)."},
      {"new ImageData(px(12), 2)",
       "IndexSizeError: The input data length is not a multiple of (4 * width)."},
      {"new ImageData(px(0), 1)", "InvalidStateError: The input data has zero elements."},
      {"new ImageData(px(6), 1)",
       "InvalidStateError: The input data length is not a multiple of 4."},
      {"new ImageData(px(4), 0)", "IndexSizeError: The source width is zero or not a number."},
      {"new ImageData(0, 1)", "IndexSizeError: The source width is zero or not a number."},
      {"new ImageData(1, 0)", "IndexSizeError: The source height is zero or not a number."},
      {"new ImageData(1)",
       "TypeError: Failed to construct 'ImageData': 2 arguments required, but only 1 present."},
      {"new ImageData(-1, 1)",
       "TypeError: Failed to construct 'ImageData': Argument 1 is outside the accepted range of "
       "0 to 4294967295, inclusive."},
      {"new ImageData(1, 1, { colorSpace: 'rgb' })",
       "TypeError: Failed to construct 'ImageData': 'colorSpace' of 'ImageDataSettings' "
       "(Argument 3) can not be converted to 'PredefinedColorSpace' because 'rgb' is not a "
       "valid enum value."},
      {"new ImageData(new Uint8Array(4), 1)",
       "TypeError: Failed to construct 'ImageData': Argument 1 is not a finite number."},
      {"new ImageData(px(4), 1, 1, {}, 'extra').width", "1"},
      {"ext.console.inspect(new ImageData(1, 1))",
       "ImageData {\n  data: Uint8ClampedArray(4) [ 0, 0, 0, 0 ],\n  width: 1,\n  height: 1,\n"
       "  colorSpace: \"srgb\"\n}"},
  });
}

}  // namespace
}  // namespace zrt::ext
