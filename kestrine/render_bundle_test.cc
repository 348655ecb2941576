// Render bundles: the repetition tests that keep repeated state out of a bundle, and on Dawn's
// Null back end the encoder descriptor's conversion, the bundle's label and the methods' results.
#include "kestrine/render_bundle.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrine/command_encoder_test_support.h"

namespace kestrine::testing {
namespace {

using render_bundle::GPURenderBundleEncoder;

// Distinct fake handles: the tests compare them, nothing dereferences them.
WGPURenderPipeline Pipeline(uintptr_t n) { return reinterpret_cast<WGPURenderPipeline>(n); }
WGPUBindGroup Group(uintptr_t n) { return reinterpret_cast<WGPUBindGroup>(n); }

TEST(RenderBundleRepetitionTest, SetPipelineRecordsChangesOnly) {
  GPURenderBundleEncoder encoder;
  std::vector<bool> recorded;
  for (uintptr_t p : {1, 1, 2, 1, 1}) recorded.push_back(TakePipeline(encoder, Pipeline(p)));
  EXPECT_EQ(recorded, (std::vector<bool>{true, false, true, true, false}));
}

TEST(RenderBundleRepetitionTest, SetBindGroupRecordsChangesOnly) {
  struct Step {
    uint32_t index;
    uintptr_t group;  // 0: none
    bool offsets;
    bool recorded;
  };
  const Step steps[] = {
      {0, 7, false, true},   // first G at 0
      {0, 7, false, false},  // again: nothing
      {0, 7, true, true},    // with offsets: always, and forgets
      {0, 7, true, true},
      {0, 7, false, true},   // G alone after offsets: recorded again
      {9, 7, false, true},   // index 8 and above: no test
      {9, 7, false, true},
      {1, 0, false, true},   // none is remembered like a group
      {1, 0, false, false},
      {1, 7, false, true},
  };
  GPURenderBundleEncoder encoder;
  for (const Step& step : steps) {
    EXPECT_EQ(TakeBindGroup(encoder, step.index, Group(step.group), step.offsets), step.recorded)
        << "index " << step.index << " group " << step.group;
  }
}

class RenderBundleTest : public CommandsTest {};

const std::string kDeviceCall = "threw TypeError: Failed to execute 'call' on 'GPUDevice'";
const std::string kBundleCall =
    "threw TypeError: Failed to execute 'call' on 'GPURenderBundleEncoder'";

TEST_F(RenderBundleTest, EncoderDescriptorAndMethods) {
  Check({
      {"return scoped(() => device.createRenderBundleEncoder({}));",
       kDeviceCall + ": 'colorFormats' of 'GPURenderBundleEncoderDescriptor' (Argument 0) can "
                     "not be converted to a sequence"},
      {"return scoped(() => device.createRenderBundleEncoder(undefined));",
       kDeviceCall + ": Argument 0 can not be converted to 'GPURenderBundleEncoderDescriptor' "
                     "because 'colorFormats' is required in 'GPURenderBundleEncoderDescriptor'"},
      {"return scoped(() => device.createRenderBundleEncoder({ colorFormats: [null, "
       "'rgba8unorm'] }));",
       "none"},
      {"return scoped(() => device.createRenderBundleEncoder({ colorFormats: ['rgba9unorm'] }));",
       kDeviceCall + ": 'colorFormats' of 'GPURenderBundleEncoderDescriptor' (Argument 0), index "
                     "0 can not be converted to 'GPUTextureFormat' because 'rgba9unorm' is not "
                     "a valid enum value"},
      // The implementation's refusal of the descriptor goes to the scopes, not thrown.
      {"return scoped(() => device.createRenderBundleEncoder({ colorFormats: ['rgba8unorm'], "
       "sampleCount: 3 }));",
       "Sample count (3) is not supported."},
      {"const b = device.createRenderBundleEncoder({ colorFormats: ['rgba8unorm'], label: 'enc' });"
       "const p = colorPipeline();"
       "const results = [b.setPipeline(p), b.setPipeline(p), b.setBindGroup(0, null),"
       " b.draw(3), b.drawIndexed(6, 1, 0, -2), b.setVertexBuffer(1, null),"
       " b.pushDebugGroup('x'), b.popDebugGroup(), b.insertDebugMarker('m')];"
       "const bundle = b.finish({ label: 'done' });"
       "const unlabeled = device.createRenderBundleEncoder({ colorFormats: ['rgba8unorm'] }).finish();"
       "return [results.map(String).join(), b.label, bundle.label, unlabeled.label,"
       " bundle instanceof GPURenderBundle].join(' / ');",
       // popDebugGroup's fast entry shares the glue's result of fast entries.
       "undefined,undefined,undefined,undefined,undefined,undefined,undefined,null,undefined"
       " / enc / done /  / true"},
      {"const b = device.createRenderBundleEncoder({ colorFormats: ['rgba8unorm'] });"
       "return scoped(() => b.draw());",
       kBundleCall + ": 1 argument required, but only 0 present"},
      {"const b = device.createRenderBundleEncoder({ colorFormats: ['rgba8unorm'] });"
       "return scoped(() => b.drawIndirect(buffer(16, 0x100)));",
       kBundleCall + ": 2 arguments required, but only 1 present"},
      {"const b = device.createRenderBundleEncoder({ colorFormats: ['rgba8unorm'] });"
       "return scoped(() => b.setIndexBuffer(buffer(16, 0x10), 'uint8'));",
       kBundleCall + ": Argument 1 can not be converted to 'GPUIndexFormat' because 'uint8' is "
                     "not a valid enum value"},
      {"const b = device.createRenderBundleEncoder({ colorFormats: ['rgba8unorm'] });"
       "return scoped(() => b.setBindGroup(0, null, ['x']));",
       "threw TypeError: Failed to execute 'setBindGroup' on 'GPURenderBundleEncoder': Argument "
       "3, index 0 is not a finite number"},
      // The implementation validates the recorded commands at finish.
      {"const b = device.createRenderBundleEncoder({ colorFormats: ['rgba8unorm'] }); b.draw(3);"
       "return scoped(() => b.finish());",
       "No pipeline set."},
  });
}

}  // namespace
}  // namespace kestrine::testing
