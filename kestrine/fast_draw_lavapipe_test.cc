// The per-draw fast roads on Vulkan over lavapipe, where the commands really run: the same
// scene recorded through the installed wrappers (interpreted, and with every wrapper optimised
// so that its calls reach the ops' fast entries) and through the full methods renders the same
// pixels and computes the same buffer, and the pixels are the scene's: a triangle per way of
// drawing, each in the colour its dynamic offset selects, passing a stencil test whose
// reference is set to 511 on a stencil8-aspect attachment cleared to 255.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrine/fast_draw_script.h"
#include "kestrine/fast_draw_test_support.h"
#include "kestrine/gpu_script_fixture.h"

namespace kestrine {
namespace {

// The scene: `recordScene(road)` records a bundle, a render pass that executes it and a compute
// pass, every per-draw call going through `road`; `renderScene(record)` runs what `record()`
// recorded and reads the colour target and the storage buffer back as text.
constexpr std::string_view kScene = R"js(
  // Four triangles, one per quadrant: top left, top right, bottom left, bottom right.
  const quad = (x, y) => [x - 0.45, y - 0.45, x + 0.45, y - 0.45, x, y + 0.45];
  queue.writeBuffer(vertexBuffer, 0, new Float32Array([
    ...quad(-0.5, 0.5), ...quad(0.5, 0.5), ...quad(-0.5, -0.5), ...quad(0.5, -0.5)]));
  // Red, green, blue and yellow, one per dynamic offset.
  const colors = new Float32Array(256);
  colors.set([1, 0, 0, 1], 0);
  colors.set([0, 1, 0, 1], 64);
  colors.set([0, 0, 1, 1], 128);
  colors.set([1, 1, 0, 1], 192);
  queue.writeBuffer(uniformBuffer, 0, colors);
  // uint32 indices from byte 4: 5, 6, 7; uint16 indices from byte 16: 0, 1, 2.
  const indices = new Uint32Array(16);
  indices.set([99, 5, 6, 7]);
  new Uint16Array(indices.buffer).set([0, 1, 2], 8);
  queue.writeBuffer(indexBuffer, 0, indices);
  // drawIndirect (3 vertices from 6), drawIndexedIndirect (3 indices from 1, base vertex -2),
  // dispatchWorkgroupsIndirect (2 x 1 x 2).
  const indirect = new Uint32Array(16);
  indirect.set([3, 1, 6, 0], 0);
  indirect.set([3, 1, 1, 0xFFFFFFFE, 0], 4);
  indirect.set([2, 1, 2], 12);
  queue.writeBuffer(indirectBuffer, 0, indirect);

  // `road(encoder)` is what the calls go through: the encoder itself (the installed wrappers)
  // or `fullRoad(encoder)`.
  globalThis.recordScene = (road) => {
    const encoder = device.createCommandEncoder();
    const bundleEncoder = device.createRenderBundleEncoder(bundleDescriptor);
    const bundle = road(bundleEncoder);
    bundle.setPipeline(renderPipelines[0]);
    bundle.setBindGroup(0, bindGroups[1], [256]);
    bundle.setVertexBuffer(0, vertexBuffer);
    bundle.setIndexBuffer(indexBuffer, 'uint16', 16);
    bundle.drawIndexed(3, 1, 0, 9);
    const passEncoder = beginRender(encoder);
    const pass = road(passEncoder);
    pass.setPipeline(renderPipelines[1]);
    pass.setStencilReference(511);
    pass.setViewport(0, 0, 16, 16, 0, 1);
    pass.setScissorRect(0, 0, 16, 16);
    pass.setVertexBuffer(0, vertexBuffer, 0, 0);
    pass.setBindGroup(0, bindGroups[0], [0]);
    pass.draw(3);
    pass.setBindGroup(0, bindGroups[0], new Uint32Array([0, 256]), 1, 1);
    pass.setIndexBuffer(indexBuffer, 'uint32', 4);
    pass.drawIndexed(3, 1, 0, -2);
    pass.setBindGroup(0, bindGroups[1], [512]);
    pass.drawIndirect(indirectBuffer, 0);
    pass.setBindGroup(0, bindGroups[0], [768]);
    pass.drawIndexedIndirect(indirectBuffer, 16);
    passEncoder.executeBundles([bundleEncoder.finish()]);
    passEncoder.end();
    const computeEncoder = encoder.beginComputePass();
    const compute = road(computeEncoder);
    compute.setPipeline(computePipelines[1]);
    compute.setBindGroup(0, computeBindGroup, [0]);
    compute.dispatchWorkgroups(3, 2);
    compute.setBindGroup(0, computeBindGroup, new Uint32Array([256, 0]), 1, 1);
    compute.dispatchWorkgroupsIndirect(indirectBuffer, 48);
    computeEncoder.end();
    return encoder;
  };

  const pixels = device.createBuffer({ size: 256 * 16,
    usage: GPUBufferUsage.MAP_READ | GPUBufferUsage.COPY_DST });
  const counts = device.createBuffer({ size: 256,
    usage: GPUBufferUsage.MAP_READ | GPUBufferUsage.COPY_DST });
  // Records with `record()`, runs, and shows the colour target (a letter per pixel) and the
  // storage buffer.
  globalThis.renderScene = async (record) => {
    queue.writeBuffer(storageBuffer, 0, new Uint32Array(64));
    device.pushErrorScope('validation');
    const encoder = record();
    encoder.copyTextureToBuffer({ texture: colorTarget }, { buffer: pixels, bytesPerRow: 256 },
                                [16, 16]);
    encoder.copyBufferToBuffer(storageBuffer, 0, counts, 0, 256);
    queue.submit([encoder.finish()]);
    const error = await device.popErrorScope();
    if (error) return `error: ${error.message}`;
    await pixels.mapAsync(GPUMapMode.READ);
    await counts.mapAsync(GPUMapMode.READ);
    const rgba = new Uint8Array(pixels.getMappedRange());
    const rows = [];
    for (let y = 0; y < 16; ++y) {
      let row = '';
      for (let x = 0; x < 16; ++x) {
        const [r, g, b] = rgba.subarray(y * 256 + x * 4, y * 256 + x * 4 + 3);
        row += r && g ? 'Y' : r ? 'R' : g ? 'G' : b ? 'B' : '.';
      }
      rows.push(row);
    }
    const cells = Array.from(new Uint32Array(counts.getMappedRange())).join(',');
    pixels.unmap();
    counts.unmap();
    return `${rows.join('\n')}\n${cells}`;
  };

  // The wrapped methods of `receiver`, calling its full methods.
  globalThis.fullRoad = (receiver) => {
    const methods = fullMethods[receiver.constructor.name];
    const road = {};
    for (const name of Object.keys(methods)) {
      road[name] = (...args) => Reflect.apply(methods[name], receiver, args);
    }
    return road;
  };
  return 'ok';
)js";

class FastDrawLavapipeTest : public testing::GpuScriptTest {
 protected:
  FastDrawLavapipeTest() : GpuScriptTest(Backend::kLavapipe) {}

  void AddExtensions(std::vector<zrt::Extension>& extensions) override {
    extensions.push_back(testing::FastDrawTestExtension());
  }

  void SetUp() override {
    GpuScriptTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(Run(testing::kFastDrawScene), "ok");
    ASSERT_EQ(Run(kScene), "ok");
  }

  void TearDown() override {
    EXPECT_EQ(Run("return uncaptured.join(' / ')"), "");
    GpuScriptTest::TearDown();
  }
};

TEST_F(FastDrawLavapipeTest, RoadsRenderAndComputeTheSame) {
  const std::string full = Run("return renderScene(() => recordScene(fullRoad));");
  // Red from draw, yellow from drawIndexedIndirect over the drawIndexed triangle (base vertex
  // -2), blue from drawIndirect, green from the bundle's drawIndexed (base vertex 9); the compute
  // pass adds one per invocation of its two dispatches (3 x 2 at cells x + 4y, and 2 x 1 x 2 at
  // cells x + 16z).
  ASSERT_EQ(full,
            "................\n"
            "...RR......YY...\n"
            "...RR......YY...\n"
            "..RRRR....YYYY..\n"
            "..RRRR....YYYY..\n"
            ".RRRRRR..YYYYYY.\n"
            ".RRRRRR..YYYYYY.\n"
            "RRRRRRRRYYYYYYYY\n"
            "................\n"
            "...BB......GG...\n"
            "...BB......GG...\n"
            "..BBBB....GGGG..\n"
            "..BBBB....GGGG..\n"
            ".BBBBBB..GGGGGG.\n"
            ".BBBBBB..GGGGGG.\n"
            "BBBBBBBBGGGGGGGG\n"
            "2,2,1,0,1,1,1,0,0,0,0,0,0,0,0,0,1,1,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,"
            "0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0")
      << full;
  EXPECT_EQ(Run("return renderScene(() => recordScene((encoder) => encoder));"), full);
}

// The same scene with every wrapper optimised, as a frame loop makes them: their calls reach the
// ops' fast entries (and none the slow ones), and the result is the full methods' to the pixel.
TEST_F(FastDrawLavapipeTest, FastEntriesRenderTheSame) {
  const std::string full = Run("return renderScene(() => recordScene(fullRoad));");
  EXPECT_EQ(Run(R"js(
    const wrapped = {
      GPURenderPassEncoder: ['setPipeline', 'setBindGroup', 'setVertexBuffer', 'setIndexBuffer',
        'draw', 'drawIndexed', 'drawIndirect', 'drawIndexedIndirect', 'setViewport',
        'setScissorRect', 'setStencilReference'],
      GPUComputePassEncoder: ['setPipeline', 'setBindGroup', 'dispatchWorkgroups',
        'dispatchWorkgroupsIndirect'],
      GPURenderBundleEncoder: ['setPipeline', 'setBindGroup', 'setVertexBuffer',
        'setIndexBuffer', 'draw', 'drawIndexed'],
    };
    const wrappers = Object.entries(wrapped).flatMap(
      ([cls, names]) => names.map((name) => globalThis[cls].prototype[name]));
    for (const w of wrappers) %PrepareFunctionForOptimization(w);
    const direct = (encoder) => encoder;
    for (let i = 0; i < 20; ++i) recordScene(direct);
    for (const w of wrappers) %OptimizeFunctionOnNextCall(w);
    const opNames = Object.keys(fastOps);
    const total = () => opNames.map((name) => fastDrawCounts(name));
    const before = total();
    const result = await renderScene(() => recordScene(direct));
    const after = total();
    let fast = 0, slow = 0;
    after.forEach(([f, s], i) => { fast += f - before[i][0]; slow += s - before[i][1]; });
    return `${fast} fast, ${slow} slow\n${result}`;
  )js"),
            "24 fast, 0 slow\n" + full);
}

}  // namespace
}  // namespace kestrine
