// Render and compute passes on Dawn's Null back end: the pass descriptors' conversions, the
// arguments the pass methods convert themselves (dynamic offsets, immediate data), and the
// stencil-reference rule.
#include "kestrine/render_pass.h"

#include <gtest/gtest.h>

#include <string>

#include "kestrine/command_encoder_test_support.h"

namespace kestrine::testing {
namespace {

// Runs short JavaScript snippets that begin render and compute passes and call their methods, then
// compares the text each snippet returns with the expected text. The fixture installs script
// helpers once per test, and the tests pass tables of snippet and result pairs to `Check`.
// Expected text is `none` for a call that goes through, `threw ...` for a script exception, or the
// message of a reported error. The stencil rule at the end needs no script and is checked directly
// on a native record.
class RenderPassTest : public CommandsTest {
 protected:
  // The base set-up goes first because the helper script uses `device`. A fatal assertion there
  // only leaves the base function, so without the `HasFatalFailure` check the script would still
  // run on a half-built environment. The helpers go on `globalThis` so that later snippets can
  // reach them. `attachment` spreads `extra` last, so `attachment({ loadOp: 'load' })` replaces
  // that member and keeps the default view and `storeOp`. `openPass` makes a new command encoder
  // on each call, so a failing row leaves nothing behind for the next.
  void SetUp() override {
    CommandsTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(Run(R"js(
      globalThis.begin = (descriptor) => device.createCommandEncoder().beginRenderPass(descriptor);
      globalThis.attachment = (extra) => ({ view: target(), loadOp: 'clear', storeOp: 'store',
                                           ...extra });
      globalThis.openPass = () => begin({ colorAttachments: [attachment()] });
      return 'ok';
    )js"),
              "ok");
  }
};

// Shared by `beginRenderPass` and `beginComputePass`, since conversion errors of both name the
// command encoder and the method as `call`. It is a `std::string` so that `+` can join it to the
// literals in the tables.
const std::string kEncoderCall = "threw TypeError: Failed to execute 'call' on 'GPUCommandEncoder'";

// Error texts name the failing member first and then walk outwards to the argument, with the index
// for a sequence element: the second attachment lacks `loadOp`, so its error says index 1. A
// missing enum and a `String` object both fail as not being an enum at all, while the primitive
// `'Clear'` fails as an unknown value. `timestampWrites: {}` fails on the type of `querySet`, but
// `null` fails because a required member is absent. For `multiviewMask`, 2 ** 32 is 4294967296,
// one past the largest accepted value.
TEST_F(RenderPassTest, DescriptorConversion) {
  Check({
      {"return scoped(() => begin(undefined));",
       kEncoderCall + ": Argument 0 can not be converted to 'GPURenderPassDescriptor' because "
                      "'colorAttachments' is required in 'GPURenderPassDescriptor'"},
      {"return scoped(() => begin({ colorAttachments: [attachment(), { view: target(), "
       "storeOp: 'store' }] }));",
       kEncoderCall + ": 'loadOp' of 'GPURenderPassColorAttachment' ('colorAttachments' of "
                      "'GPURenderPassDescriptor' (Argument 0), index 1) can not be converted to "
                      "a enum"},
      {"return scoped(() => begin({ colorAttachments: [attachment({ loadOp: 'Clear' })] }));",
       kEncoderCall + ": 'loadOp' of 'GPURenderPassColorAttachment' ('colorAttachments' of "
                      "'GPURenderPassDescriptor' (Argument 0), index 0) can not be converted to "
                      "'GPULoadOp' because 'Clear' is not a valid enum value"},
      {"return scoped(() => begin({ colorAttachments: [attachment({ storeOp: new String('store') "
       "})] }));",
       kEncoderCall + ": 'storeOp' of 'GPURenderPassColorAttachment' ('colorAttachments' of "
                      "'GPURenderPassDescriptor' (Argument 0), index 0) can not be converted to "
                      "a enum"},
      {"return scoped(() => begin({ colorAttachments: [attachment({ view: buffer(4, 8) })] }));",
       kEncoderCall + ": 'view' of 'GPURenderPassColorAttachment' ('colorAttachments' of "
                      "'GPURenderPassDescriptor' (Argument 0), index 0) can not be converted to "
                      "a GPUTextureView"},
      {"return scoped(() => begin({ colorAttachments: [], timestampWrites: {} }));",
       kEncoderCall + ": 'querySet' of 'GPURenderPassTimestampWrites' ('timestampWrites' of "
                      "'GPURenderPassDescriptor' (Argument 0)) can not be converted to a "
                      "GPUQuerySet"},
      {"return scoped(() => begin({ colorAttachments: [], timestampWrites: null }));",
       kEncoderCall + ": 'timestampWrites' of 'GPURenderPassDescriptor' (Argument 0) can not be "
                      "converted to 'GPURenderPassTimestampWrites' because 'querySet' is "
                      "required in 'GPURenderPassTimestampWrites'"},
      {"return scoped(() => begin({ colorAttachments: [attachment()], multiviewMask: -1 }));",
       kEncoderCall + ": 'multiviewMask' of 'GPURenderPassDescriptor' (Argument 0) is outside "
                      "the accepted range of $0 to $4294967295, inclusive"},
      {"return scoped(() => begin({ colorAttachments: [attachment()], multiviewMask: 2 ** 32 "
       "}));",
       kEncoderCall + ": 'multiviewMask' of 'GPURenderPassDescriptor' (Argument 0) is outside "
                      "the accepted range of $0 to $4294967295, inclusive"},
      {"return scoped(() => begin({ colorAttachments: [attachment({ clearValue: [1, 2] })] }));",
       kEncoderCall + ": 'clearValue' of 'GPURenderPassColorAttachment' ('colorAttachments' of "
                      "'GPURenderPassDescriptor' (Argument 0), index 0) A sequence of number used "
                      "as a GPUColor must have exactly 4 elements, received 2 elements"},
      {"return scoped(() => device.createCommandEncoder().beginComputePass({ timestampWrites: "
       "{ querySet: device.createQuerySet({ type: 'occlusion', count: 1 }), "
       "endOfPassWriteIndex: -1 } }));",
       kEncoderCall + ": 'endOfPassWriteIndex' of 'GPUComputePassTimestampWrites' "
                      "('timestampWrites' of 'GPUComputePassDescriptor' (Argument 0)) is outside "
                      "the accepted range of $0 to $4294967295, inclusive"},
  });
}

// Descriptors that convert without throwing. In the label row the first three compute passes have
// empty labels, so joining them and `c` with slashes gives `///c`. A `multiviewMask` of 3 is
// within the integer range, so it passes conversion and comes back as a reported error instead of
// an exception; 0 counts as no multiview and reports nothing.
TEST_F(RenderPassTest, PassesBeginAndEnd) {
  Check({
      // Empty slots keep their index; a texture gives its default view; maxDrawCount is never
      // read; "load" ignores a clear value.
      {"const p = begin({ colorAttachments: [null, undefined, attachment({ loadOp: 'load', "
       "clearValue: [1, 1, 1, 1] })], maxDrawCount: 'not read', label: 'rp' });"
       "return [p.label, await scoped(() => p.end())].join();",
       "rp,none"},
      {"const v = target().createView();"
       "const p = begin({ colorAttachments: [{ view: v, resolveTarget: undefined, "
       "loadOp: 'clear', storeOp: 'discard' }] });"
       "return scoped(() => p.end());",
       "none"},
      {"return [device.createCommandEncoder().beginComputePass().label,"
       " device.createCommandEncoder().beginComputePass(undefined).label,"
       " device.createCommandEncoder().beginComputePass(null).label,"
       " device.createCommandEncoder().beginComputePass({ label: 'c' }).label].join('/');",
       "///c"},
      // "clear" on depth without depthClearValue is the implementation's error; the pass is
      // returned all the same.
      {"const depth = target(4, 4, 'depth24plus', 0x10);"
       "let p; const error = await scoped(() => { p = begin({ colorAttachments: [], "
       "depthStencilAttachment: { view: depth, depthLoadOp: 'clear', depthStoreOp: 'store' } }); "
       "});"
       "const e = device.createCommandEncoder();"
       "return [error, p instanceof GPURenderPassEncoder].join();",
       "none,true"},
      {"return reports(() => begin({ colorAttachments: [attachment()], multiviewMask: 3 }).end());",
       "multiviewMask is not supported by this build"},
      {"return reports(() => begin({ colorAttachments: [attachment()], multiviewMask: 0 }).end());",
       "none"},
  });
}

// The first row runs its 15 calls on one open pass, so their order matters: `pushDebugGroup` has
// to come before `popDebugGroup`. Its `none` results show only that the arguments convert and
// nothing is reported at the call. The odd viewport, with width -1 and depth range 2 to 0, gets
// through because WebGPU reports encoder validation errors at `finish()`, which the snippet never
// calls. The failing rows open a fresh pass each.
TEST_F(RenderPassTest, MethodArguments) {
  const std::string pass_call = "threw TypeError: Failed to execute 'call' on 'GPURenderPassEncoder'";
  // `setBindGroup` errors come with two prefixes: a bad index or group is reported under `call`, a
  // bad dynamic offset under the method's own name. Both count arguments from 1, so the index is
  // Argument 1 and the offsets are Argument 3, whereas `draw(-1)` reports Argument 0.
  const std::string set_bind_group =
      "threw TypeError: Failed to execute 'setBindGroup' on 'GPURenderPassEncoder'";
  // With a `Uint32Array`, start plus length may reach the array length but not pass it: 1 + 2 and
  // 4 + 0 fit in 4 elements, 1 + 5 exceeds 2, and 5 + 0 exceeds 4 even though no offset would be
  // read. With a plain array the trailing 9, 9 is ignored. An `undefined` start is an error, not
  // 0. For `setImmediates`, 6 bytes fail because the size must be a multiple of 4.
  Check({
      {"const p = openPass();"
       "return [await scoped(() => p.draw(3)), await scoped(() => p.draw(3, undefined, 2)),"
       " await scoped(() => p.drawIndexed(6, 1, 0, -4)), await scoped(() => p.setBindGroup(0, null)),"
       " await scoped(() => p.setBindGroup(0, undefined, undefined)),"
       " await scoped(() => p.setBindGroup(0, null, [256], 9, 9)),"
       " await scoped(() => p.setBindGroup(0, null, new Uint32Array([7, 8, 9, 10]), 1, 2)),"
       " await scoped(() => p.setBindGroup(0, null, new Uint32Array(4), 4, 0)),"
       " await scoped(() => p.setViewport(0, 0, -1, 64, 2, 0)),"
       " await scoped(() => p.setIndexBuffer(buffer(16, 0x10), 'uint32', 16, 0)),"
       " await scoped(() => p.setVertexBuffer(1, null)),"
       " await scoped(() => p.pushDebugGroup()), await scoped(() => p.insertDebugMarker()),"
       " await scoped(() => p.popDebugGroup()), await scoped(() => p.executeBundles([]))].join();",
       "none,none,none,none,none,none,none,none,none,none,none,none,none,none,none"},
      {"return scoped(() => openPass().draw(-1));",
       pass_call + ": Argument 0 is outside the accepted range of $0 to $4294967295, inclusive"},
      {"return scoped(() => openPass().setViewport(0, 0, 64, 64, 0, NaN));",
       pass_call + ": Argument 5 is not a finite number"},
      {"return scoped(() => openPass().setPipeline());",
       pass_call + ": Argument 0 can not be converted to a GPURenderPipeline"},
      {"return scoped(() => openPass().setIndexBuffer(buffer(16, 0x10), 'uint8'));",
       pass_call + ": Argument 1 can not be converted to 'GPUIndexFormat' because 'uint8' is "
                   "not a valid enum value"},
      {"return scoped(() => openPass().setBindGroup(0, null, new Uint32Array(2), 1, 5));",
       "threw RangeError: dynamicOffsetsDataStart + dynamicOffsetsDataLength is larger than "
       "dynamicOffsetsData.length"},
      {"return scoped(() => openPass().setBindGroup(0, null, new Uint32Array(4), 5, 0));",
       "threw RangeError: dynamicOffsetsDataStart + dynamicOffsetsDataLength is larger than "
       "dynamicOffsetsData.length"},
      {"return scoped(() => openPass().setBindGroup(0, null, [256, -1]));",
       set_bind_group + ": Argument 3, index 1 is outside the accepted range of $0 to "
                        "$4294967295, inclusive"},
      {"return scoped(() => openPass().setBindGroup(0, null, new Uint32Array(2), undefined, 1));",
       set_bind_group + ": Argument 4 is not a finite number"},
      {"return scoped(() => openPass().setBindGroup(-1, null));",
       pass_call + ": Argument 1 is outside the accepted range of $0 to $4294967295, inclusive"},
      {"return scoped(() => openPass().setBindGroup(0, buffer(4, 8)));",
       pass_call + ": Argument 2 can not be converted to a GPUBindGroup"},
      {"return scoped(() => openPass().setImmediates(0));",
       pass_call + ": 2 arguments required, but only 1 present"},
      {"return scoped(() => openPass().setImmediates(0, new Uint8Array(6)));",
       "threw DOMException: content size in bytes is not a multiple of 4"},
      {"return scoped(() => openPass().setImmediates(0, 5));",
       "threw TypeError: data must be an ArrayBuffer, SharedArrayBuffer or ArrayBufferView"},
      {"return scoped(() => openPass().executeBundles([1]));",
       pass_call + ": Argument 0, index 0 can not be converted to a GPURenderBundle"},
      {"return scoped(() => GPURenderPassEncoder.prototype.draw.call(device.createCommandEncoder(), 3));",
       "threw TypeError: expected GPURenderPassEncoder"},
  });
}

// The compute pass follows the same offset rule as the render pass: for two elements, 1 + 1 fits
// and 2 + 1 does not. `end()` stays last in the first row because the earlier calls need an open
// pass.
TEST_F(RenderPassTest, ComputePassArguments) {
  const std::string compute_call =
      "threw TypeError: Failed to execute 'call' on 'GPUComputePassEncoder'";
  // `setImmediates.call(device, 1)` has both a wrong receiver and too few arguments; the expected
  // text fixes that the argument count is checked first. `dispatchWorkgroups()` has no such count
  // error: the missing value converts as `undefined` and fails as not finite.
  Check({
      {"const p = device.createCommandEncoder().beginComputePass();"
       "return [await scoped(() => p.dispatchWorkgroups(8)),"
       " await scoped(() => p.dispatchWorkgroups(8, undefined, 2)),"
       " await scoped(() => p.setBindGroup(0, null, new Uint32Array([256, 512]), 1, 1)),"
       " await scoped(() => p.pushDebugGroup()), await scoped(() => p.popDebugGroup()),"
       " await scoped(() => p.end())].join();",
       "none,none,none,none,none,none"},
      {"return scoped(() => device.createCommandEncoder().beginComputePass().dispatchWorkgroups());",
       compute_call + ": Argument 0 is not a finite number"},
      {"return scoped(() => device.createCommandEncoder().beginComputePass().dispatchWorkgroups(2 ** 32));",
       compute_call + ": Argument 0 is outside the accepted range of $0 to $4294967295, inclusive"},
      {"return scoped(() => GPUComputePassEncoder.prototype.setImmediates.call(device, 1));",
       compute_call + ": 2 arguments required, but only 1 present"},
      {"return scoped(() => device.createCommandEncoder().beginComputePass().setBindGroup(0, null,"
       " new Uint32Array([256, 512]), 2, 1));",
       "threw RangeError: dynamicOffsetsDataStart + dynamicOffsetsDataLength is larger than "
       "dynamicOffsetsData.length"},
      {"return scoped(() => device.createCommandEncoder().beginComputePass().setBindGroup(0, null,"
       " [256, -1]));",
       "threw TypeError: Failed to execute 'setBindGroup' on 'GPUComputePassEncoder': Argument 3, "
       "index 1 is outside the accepted range of $0 to $4294967295, inclusive"},
      {"return scoped(() => device.createCommandEncoder().beginComputePass().setPipeline("
       "  colorPipeline()));",
       compute_call + ": Argument 0 can not be converted to a GPUComputePipeline"},
  });
}

// A stencil reference keeps its low 8 bits only with a stencil attachment.
TEST(RenderPassStencilTest, ReferenceMasking) {
  // A default-constructed record is enough here, so this test uses neither the fixture nor a
  // device.
  render_pass::GPURenderPassEncoder pass;
  // The input has bit 8 set on purpose: a value up to 0xFF would come out the same with or without
  // masking.
  EXPECT_EQ(render_pass::StencilReference(pass, 0x1FF), 0x1FFu);
  // Set by hand in place of beginning a pass with a stencil attachment.
  pass.stencil_masked = true;
  // 0x1FF & 0xFF is 0xFF: bit 8 is dropped and the value is not clamped or rejected.
  EXPECT_EQ(render_pass::StencilReference(pass, 0x1FF), 0xFFu);
}

}  // namespace
}  // namespace kestrine::testing
