// Bit masks, feature names and the layout choice.
#include <gtest/gtest.h>

#include "kestrine/feature_name.h"
#include "kestrine/device_call_fixture.h"
#include "kestrine/layout_choice.h"
#include "kestrine/masks.h"

namespace kestrine {
namespace {

// Runs small script calls against tables of expected results, covering the mask, feature name and
// layout conversions.
class MasksFeaturesLayoutTest : public testing::DeviceCallTest {
 protected:
  // This is the common start of the conversion errors, so rows marked with `!` give only the text
  // after it. The trailing space matters, because it separates the argument context from the error
  // text.
  MasksFeaturesLayoutTest()
      : DeviceCallTest("TypeError: Failed to execute 'call' on 'GPUDevice': Argument 0 ") {}
};

// Texture usage is tested bit by bit: 0x1003F is 65536 + 63 = 65599 and passes, while 0x40 is the
// lowest unknown bit and fails. A value of -1 fails earlier, in the range check, so its text
// differs. The largest 32-bit value is refused as a shader stage but kept as a colour mask, and
// 2.7 is truncated to 2.
TEST_F(MasksFeaturesLayoutTest, Masks) {
  Check({
      {"textureUsage(0x10 | 0x04)", "20"},
      {"textureUsage(0x20)", "32"},
      {"textureUsage(0x10000)", "65536"},
      {"textureUsage(0x1003F)", "65599"},
      {"textureUsage(0)", "0"},
      {"textureUsage(0x40)", "!usage is not valid"},
      {"textureUsage(-1)",
       "!is outside the accepted range of $0 to $4294967295, inclusive"},
      {"shaderStage(0x1FF)", "511"},
      {"shaderStage(0)", "0"},
      {"shaderStage(0x200)", "!shader stage is not valid"},
      {"shaderStage(4294967295)", "!shader stage is not valid"},
      {"colorWrite(4294967295)", "4294967295"},
      {"colorWrite(2.7)", "2"},
      {"colorWrite(NaN)", "!is not a finite number"},
  });
}

// Each accepted name sets a bit in just one of the two words, native or webgpu. Matching is
// case-sensitive and works on the string form of the value, so 5 is reported as '5' and an object
// is accepted when its toString gives a known name.
TEST_F(MasksFeaturesLayoutTest, FeatureNames) {
  Check({
      {"featureName('depth-clip-control')", "native=0 webgpu=0x1"},
      {"featureName('primitive-index')", "native=0 webgpu=0x20000"},
      {"featureName('experimental-ray-query')", "native=0x100000000 webgpu=0"},
      {"featureName('subgroups')", "native=0x1 webgpu=0"},
      {"featureName('implicit-device-synchronization')", "native=0x40 webgpu=0"},
      {"featureName('Depth-Clip-Control')",
       "!can not be converted to 'GPUFeatureName' because 'Depth-Clip-Control' is not a valid "
       "enum value"},
      {"featureName(5)",
       "!can not be converted to 'GPUFeatureName' because '5' is not a valid enum value"},
      {"featureName({ toString() { return 'shader-f16'; } })", "native=0 webgpu=0x200"},
      // A value whose string conversion throws counts as the empty string.
      {"featureName({ toString() { throw new Error('x'); } })",
       "!can not be converted to 'GPUFeatureName' because '' is not a valid enum value"},
  });
}

// Primitives, null among them, must pass as the enumeration, and objects must be pipeline layouts.
// An undefined layout is therefore an error and not a default, and a String object holding 'auto'
// fails as a wrong type.
TEST_F(MasksFeaturesLayoutTest, LayoutChoice) {
  Check({
      {"layout('auto')", "auto"},
      {"layout(newPipelineLayout())", "GPUPipelineLayout"},
      {"layout('AUTO')",
       "!can not be converted to 'GPUAutoLayoutMode' because 'AUTO' is not a valid enum value"},
      {"layout(undefined)", "!can not be converted to a enum"},
      {"layout(null)", "!can not be converted to a enum"},
      {"layout(3)", "!can not be converted to a enum"},
      {"layout(newBindGroupLayout())", "!can not be converted to a GPUPipelineLayout"},
      {"layout(new String('auto'))", "!can not be converted to a GPUPipelineLayout"},
      {"layout({})", "!can not be converted to a GPUPipelineLayout"},
  });
}

}  // namespace
}  // namespace kestrine
