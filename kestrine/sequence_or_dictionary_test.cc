// Extents, origins and colours given as lists of numbers or as dictionaries.
#include "kestrine/sequence_or_dictionary.h"

#include <gtest/gtest.h>

#include "kestrine/device_call_fixture.h"

namespace kestrine {
namespace {

// Passes extents, origins and colours from scripts and compares the text that comes back: seq or
// dict for the form chosen, then the converted components with defaults filled in. Three tests
// hand tables of calls and expected texts to Check, where a leading ! marks a TypeError. The last
// counts iterator reads, which results alone would not show.
class SequenceOrDictionaryTest : public testing::DeviceCallTest {
 protected:
  // Rows marked ! leave out this shared opening. The EvalError row has no mark because an
  // exception thrown by the script's own getter comes through unchanged.
  SequenceOrDictionaryTest()
      : DeviceCallTest("TypeError: Failed to execute 'call' on 'GPUDevice': ") {}
};

// Missing components become 1, so [4] gives 4,1,1, and 1.9 is cut to 1. The range ends at
// 4294967295, so 4294967296 fails by one. Null and undefined take the dictionary path and lack the
// required width, while in { height: 2 } the undefined width converts to NaN. An undefined
// iterator selects the dictionary, but null or 5 there is an error.
TEST_F(SequenceOrDictionaryTest, Extent) {
  Check({
      {"extent([4])", "seq 4,1,1"},
      {"extent([4, 5])", "seq 4,5,1"},
      {"extent([4, 5, 6])", "seq 4,5,6"},
      {"extent([1.9])", "seq 1,1,1"},
      {"extent(new Uint32Array([7, 8]))", "seq 7,8,1"},
      {"extent({ width: 8 })", "dict 8,1,1"},
      {"extent({ width: 8, height: undefined })", "dict 8,1,1"},
      {"extent({ width: 8, height: 2, depthOrArrayLayers: 3 })", "dict 8,2,3"},
      {"extent({ width: 8, [Symbol.iterator]: undefined })", "dict 8,1,1"},
      {"extent([])",
       "!Argument 0 A sequence of number used as a GPUExtent3D must have between 1 and 3 "
       "elements, received 0 elements"},
      {"extent([1, 2, 3, 4])",
       "!Argument 0 A sequence of number used as a GPUExtent3D must have between 1 and 3 "
       "elements, received 4 elements"},
      {"extent(undefined)",
       "!Argument 0 can not be converted to 'GPUExtent3DDict' because 'width' is required in "
       "'GPUExtent3DDict'"},
      {"extent(null)",
       "!Argument 0 can not be converted to 'GPUExtent3DDict' because 'width' is required in "
       "'GPUExtent3DDict'"},
      {"extent({ height: 2 })",
       "!'width' of 'GPUExtent3DDict' (Argument 0) is not a finite number"},
      {"extent([-1])",
       "!Argument 0, index 0 is outside the accepted range of $0 to $4294967295, inclusive"},
      {"extent([4294967296])",
       "!Argument 0, index 0 is outside the accepted range of $0 to $4294967295, inclusive"},
      {"extent([NaN])", "!Argument 0, index 0 is not a finite number"},
      // An element fails before the count is checked.
      {"extent([1, 2, 3, NaN])", "!Argument 0, index 3 is not a finite number"},
      {"extent('12')",
       "!Argument 0 can not be converted to a sequence<GPUIntegerCoordinate> or GPUExtent3DDict"},
      {"extent(12)",
       "!Argument 0 can not be converted to a sequence<GPUIntegerCoordinate> or GPUExtent3DDict"},
      {"extent({ [Symbol.iterator]: null })", "!Argument 0 can not be converted to a sequence"},
      {"extent({ [Symbol.iterator]: 5, width: 1 })",
       "!Argument 0 can not be converted to a sequence"},
      {"extent({ get [Symbol.iterator]() { throw new EvalError('getter'); } })",
       "EvalError: getter"},
      {"extentDict(5)", "!Argument 0 can not be converted to a dictionary"},
  });
}

// Missing components become 0 and none is required, so undefined, {} and [] all pass; only a
// fourth element is too many. Errors name a dictionary member, where a list gives the index.
TEST_F(SequenceOrDictionaryTest, Origin) {
  Check({
      {"origin(undefined)", "dict 0,0,0"},
      {"origin({})", "dict 0,0,0"},
      {"origin([])", "seq 0,0,0"},
      {"origin([1])", "seq 1,0,0"},
      {"origin([1, 2, 3])", "seq 1,2,3"},
      {"origin({ y: 5 })", "dict 0,5,0"},
      {"origin([1, 2, 3, 4])",
       "!Argument 0 A sequence of number used as a GPUOrigin3D must have at most 3 elements, "
       "received 4 elements"},
      {"origin({ z: -1 })",
       "!'z' of 'GPUOrigin3DDict' (Argument 0) is outside the accepted range of $0 to "
       "$4294967295, inclusive"},
      {"origin(true)",
       "!Argument 0 can not be converted to a sequence<GPUIntegerCoordinate> or GPUOrigin3DDict"},
  });
}

// There are no defaults: all four components must be given. Fractions are kept but Infinity is
// refused. 'x' becomes NaN and is not finite, while the BigInt 1n cannot convert at all and gets
// its own message.
TEST_F(SequenceOrDictionaryTest, Color) {
  Check({
      {"color([1, 0, 0, 1])", "seq 1,0,0,1"},
      {"color(new Float64Array([0.25, 0.5, 0.75, 1]))", "seq 0.25,0.5,0.75,1"},
      {"color({ r: 1, g: 0.5, b: 0, a: 1 })", "dict 1,0.5,0,1"},
      {"color([1, 0, 0])",
       "!Argument 0 A sequence of number used as a GPUColor must have exactly 4 elements, "
       "received 3 elements"},
      {"color([0, 0, 0, Infinity])", "!Argument 0, index 3 is not a finite number"},
      {"color([0, 'x', 0, 0])", "!Argument 0, index 1 is not a finite number"},
      {"color([0, 1n, 0, 0])", "!Argument 0, index 1 can not be converted to a float"},
      {"color({ r: 1, g: 0, b: 0 })", "!'a' of 'GPUColorDict' (Argument 0) is not a finite number"},
      {"color(null)",
       "!Argument 0 can not be converted to 'GPUColorDict' because 'a' is required in "
       "'GPUColorDict'"},
      {"color('rgba')",
       "!Argument 0 can not be converted to a sequence<double> or GPUColorDict"},
  });
}

// Reading the iterator may run script code, so a second read could contradict the one that chose
// the form.
TEST_F(SequenceOrDictionaryTest, ChoosingTheFormReadsTheIteratorOnce) {
  EXPECT_EQ(testing::Eval(*runtime_, R"js(
    let reads = 0;
    const value = { width: 9, get [Symbol.iterator]() { ++reads; return undefined; } };
    [dev.extent(value), reads].join(' / ')
  )js"),
            "dict 9,1,1 / 1");
  // The original method is fetched before the counting getter is installed, so the one read
  // counted is the conversion's own, serving both the choice and the iteration.
  EXPECT_EQ(testing::Eval(*runtime_, R"js(
    let reads2 = 0;
    const list = [3, 4];
    const values = list[Symbol.iterator];
    Object.defineProperty(list, Symbol.iterator, { get() { ++reads2; return values; } });
    [dev.extent(list), reads2].join(' / ')
  )js"),
            "seq 3,4,1 / 1");
}

}  // namespace
}  // namespace kestrine
