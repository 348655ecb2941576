// Recorded work on the software Vulkan driver, read back: triangles through render passes for
// the render pipeline variants (vertex format families, blending, depth, stencil, layouts,
// multisampling, indexed strips, viewports), the same through bundles, compute dispatches,
// copies with row pitches, clears, queries, and writes ordered around submits.
#include <gtest/gtest.h>

#include <string>

#include "kestrine/command_encoder_test_support.h"

namespace kestrine::testing {
namespace {

// Sets up the script helpers that the tests here draw with. `SetUp` stores `render`, `pipeline`
// and `vertexData` on `globalThis`, so they outlive the script that defines them and the later
// `Run` call of a test can use them. A test's script joins what it read back into one string and
// puts `uncaptured.length` last; since 0 is expected there, an entry in that list fails the test
// even when the pixels are right.
class LavapipeRecordingTest : public CommandsTest {
 protected:
  // The expected strings are pixel and buffer contents, so these tests need a backend that really
  // executes the submitted work; recording alone would leave nothing to read back.
  LavapipeRecordingTest() : CommandsTest(Backend::kLavapipe) {}

  // The base set-up has to run first: the script below goes through `Run`, and its helpers use
  // names such as `device`, `queue`, `shader` and `buffer` that it does not define itself.
  void SetUp() override {
    CommandsTest::SetUp();
    // A fatal gtest assertion returns only from the function it is in, so a failure inside the
    // base `SetUp` would otherwise carry on here and run the script on a half-built fixture.
    if (HasFatalFailure()) return;
    // `render` reads the resolve texture when `samples` is above 1, because a multisampled texture
    // cannot be copied to a buffer. In `pipeline`, the triangle (-1,-1), (3,-1), (-1,3) reaches
    // past the clip square, so one `draw(3)` covers the whole target; passing `vertex` switches
    // the entry point to `vs`, which that text must define. `vertexData` rounds up because
    // `writeBuffer` takes multiples of 4 bytes: two `Int8Array` elements become 4 bytes. It
    // honours `byteOffset`, so a view into a larger buffer uploads only its own part. The final
    // 'ok' shows that the script ran to its end.
    ASSERT_EQ(Run(R"js(
      // An 8x8 rgba8unorm target, drawn by `record(pass)` after a clear to `clear`; its pixels.
      globalThis.render = async (record, { clear = [0, 0, 0, 0], depthStencil, samples = 1,
                                           format = 'rgba8unorm' } = {}) => {
        const color = device.createTexture({ size: [8, 8], format, sampleCount: samples,
                                             usage: 0x10 | 0x01 });
        const resolve = samples > 1
            ? device.createTexture({ size: [8, 8], format, usage: 0x10 | 0x01 }) : undefined;
        const encoder = device.createCommandEncoder();
        const descriptor = { colorAttachments: [{ view: color, resolveTarget: resolve,
                                                  loadOp: 'clear', clearValue: clear,
                                                  storeOp: 'store' }] };
        if (depthStencil) descriptor.depthStencilAttachment = depthStencil;
        const pass = encoder.beginRenderPass(descriptor);
        record(pass);
        pass.end();
        queue.submit([encoder.finish()]);
        return readTexture(resolve ?? color, 8, 8);
      };
      // A pipeline of `fragment` (WGSL of a @fragment fn fs) over a full-screen triangle, or of
      // `vertexBuffers` and `vertex` when given.
      globalThis.pipeline = ({ fragment = 'return vec4f(1.0, 0.0, 0.0, 1.0);', fsInput = '',
                              vertex, vertexBuffers = [], layout = 'auto', targets, depthStencil,
                              multisample, primitive, constants, fsDecls = '' } = {}) => {
        const module = shader(`
          ${fsDecls}
          @vertex fn full(@builtin(vertex_index) i: u32) -> @builtin(position) vec4f {
            var p = array(vec2f(-1.0, -1.0), vec2f(3.0, -1.0), vec2f(-1.0, 3.0));
            return vec4f(p[i], 0.5, 1.0);
          }
          ${vertex ?? ''}
          @fragment fn fs(${fsInput}) -> @location(0) vec4f { ${fragment} }`);
        return device.createRenderPipeline({
          layout,
          vertex: { module, entryPoint: vertex ? 'vs' : 'full', buffers: vertexBuffers },
          fragment: { module, entryPoint: 'fs', targets: targets ?? [{ format: 'rgba8unorm' }],
                      constants },
          depthStencil, multisample, primitive,
        });
      };
      // A buffer holding `data`'s bytes, padded to a multiple of 4.
      globalThis.vertexData = (data, usage = 0x20) => {
        const padded = new Uint8Array(Math.ceil(data.byteLength / 4) * 4);
        padded.set(new Uint8Array(data.buffer, data.byteOffset, data.byteLength));
        const b = buffer(padded.byteLength, usage | 0x8);
        queue.writeBuffer(b, 0, padded);
        return b;
      };
      return 'ok';
    )js"),
              "ok");
  }
};

// The simplest path through a pass: set a pipeline, draw, end, submit and read back. If this
// fails, look here before the variants below, which build on the same `render` and `pipeline`
// helpers.
TEST_F(LavapipeRecordingTest, TriangleThroughRenderPass) {
  // The clear is opaque blue and the draw opaque red, so a pixel the triangle missed would read
  // 0,0,255,255. Checking the opposite corners (0,0) and (7,7) shows that the triangle reaches
  // across the 8x8 target.
  EXPECT_EQ(Run(R"js(
    const p = pipeline();
    const rows = await render((pass) => { pass.setPipeline(p); pass.draw(3); },
                              { clear: [0, 0, 1, 1] });
    return [pixel(rows, 8, 0, 0), pixel(rows, 8, 7, 7), uncaptured.length].join(' ');
  )js"),
            "255,0,0,255 255,0,0,255 0");
}

// One vertex attribute per format family, turned into the colour by the fragment stage.
TEST_F(LavapipeRecordingTest, VertexFormatFamilies) {
  // Data and shader body are paired so that the result is easy to predict: `uint8x4` 4,2,0,4
  // divided by 4 gives 1, 0.5, 0, 1, read as 255,128,0,255, and `sint16x2` -4,2 gives 1 and 0.5
  // only if the sign survives. The colour buffer steps per instance, so the three vertices share
  // its first element; that is why a 4-byte buffer is enough under a stride of 16. Integer values
  // cannot be interpolated between stages, hence `flat`.
  EXPECT_EQ(Run(R"js(
    const cases = [
      ['unorm8x4', 'vec4f', 'return c;', new Uint8Array([255, 128, 0, 255])],
      ['uint8x4', 'vec4u', 'return vec4f(c) / 4.0;', new Uint8Array([4, 2, 0, 4])],
      ['sint16x2', 'vec2i', 'return vec4f(f32(c.x) / -4.0, f32(c.y) / 4.0, 0.0, 1.0);',
       new Int16Array([-4, 2])],
      ['float32x3', 'vec3f', 'return vec4f(c, 1.0);', new Float32Array([0.0, 1.0, 0.5])],
      ['snorm8x2', 'vec2f', 'return vec4f(c.x, -c.y, 0.0, 1.0);', new Int8Array([127, -127])],
    ];
    const positions = vertexData(new Float32Array([-1, -1, 3, -1, -1, 3]));
    const shown = [];
    for (const [format, type, body, data] of cases) {
      const p = pipeline({
        vertex: `struct Out { @builtin(position) pos: vec4f, @location(0) @interpolate(flat) c: ${type} };
                 @vertex fn vs(@location(0) pos: vec2f, @location(1) c: ${type}) -> Out {
                   return Out(vec4f(pos, 0.0, 1.0), c); }`,
        fsInput: `@location(0) @interpolate(flat) c: ${type}`,
        fragment: body,
        vertexBuffers: [
          { arrayStride: 8, attributes: [{ format: 'float32x2', offset: 0, shaderLocation: 0 }] },
          { arrayStride: 16, stepMode: 'instance',
            attributes: [{ format, offset: 0, shaderLocation: 1 }] }],
      });
      const colors = vertexData(data);
      const rows = await render((pass) => {
        pass.setPipeline(p);
        pass.setVertexBuffer(0, positions);
        pass.setVertexBuffer(1, colors, 0);
        pass.draw(3);
      });
      shown.push(`${format}:${pixel(rows, 8, 4, 4)}`);
    }
    return shown.join(' ') + ` ${uncaptured.length}`;
  )js"),
            "unorm8x4:255,128,0,255 uint8x4:255,128,0,255 sint16x2:255,128,0,255 "
            "float32x3:0,255,128,255 snorm8x2:255,255,0,255 0");
}

// Three fragment outcomes that depend on what the attachments already hold: the colour under a
// blend, the depth of an earlier draw, and a stencil mark left by another pipeline. On a blend
// mismatch the script returns the raw channels instead of 'blended', so the failure message shows
// them.
TEST_F(LavapipeRecordingTest, BlendingDepthAndStencil) {
  // Blending gives 255 * 0.5 = 127.5 for both red and blue, so either rounding is accepted within
  // 2. The near draw at 0.25 comes first on purpose: the far one at 0.75 would overwrite it with
  // red if the depth test did not reject it. For stencil, 0x101 & 0xFF is 1, which `mark` writes
  // to columns 0 to 3 and `paint` then matches; column 6 keeps the cleared stencil and stays
  // 0,0,0,0. The attachment is given as the texture itself because `AttachmentHasStencil` returns
  // false for a view. The scissor must be widened before `paint`, or column 6 would prove nothing.
  EXPECT_EQ(Run(R"js(
    const shown = [];
    // Half-transparent red over blue.
    const blend = pipeline({ fragment: 'return vec4f(1.0, 0.0, 0.0, 0.5);', targets: [{
      format: 'rgba8unorm', blend: {
        color: { srcFactor: 'src-alpha', dstFactor: 'one-minus-src-alpha', operation: 'add' },
        alpha: { srcFactor: 'one', dstFactor: 'zero', operation: 'add' } } }] });
    let rows = await render((pass) => { pass.setPipeline(blend); pass.draw(3); },
                            { clear: [0, 0, 1, 1] });
    const [r, g, b] = pixel(rows, 8, 3, 3).split(',').map(Number);
    shown.push(Math.abs(r - 128) <= 2 && g === 0 && Math.abs(b - 127) <= 2 ? 'blended' : `${r},${g},${b}`);

    // Depth: the nearer draw stays whatever the order.
    const depth = device.createTexture({ size: [8, 8], format: 'depth24plus', usage: 0x10 });
    const at = (z, color) => pipeline({
      fsDecls: `override z: f32 = ${z};`,
      fragment: `return vec4f(${color});`,
      vertex: `@vertex fn vs(@builtin(vertex_index) i: u32) -> @builtin(position) vec4f {
                 var p = array(vec2f(-1.0, -1.0), vec2f(3.0, -1.0), vec2f(-1.0, 3.0));
                 return vec4f(p[i], z, 1.0); }`,
      depthStencil: { format: 'depth24plus', depthWriteEnabled: true, depthCompare: 'less' } });
    const near = at(0.25, '0.0, 1.0, 0.0, 1.0');
    const far = at(0.75, '1.0, 0.0, 0.0, 1.0');
    rows = await render((pass) => {
      pass.setPipeline(near); pass.draw(3); pass.setPipeline(far); pass.draw(3);
    }, { depthStencil: { view: depth, depthLoadOp: 'clear', depthClearValue: 1,
                         depthStoreOp: 'store' } });
    shown.push(pixel(rows, 8, 4, 4));

    // Stencil: the left half is marked with reference 0x101 (kept as 1), then only the marked
    // pixels take the second draw.
    const stencil = device.createTexture({ size: [8, 8], format: 'depth24plus-stencil8',
                                           usage: 0x10 });
    const face = (compare, passOp) => ({ compare, passOp, failOp: 'keep', depthFailOp: 'keep' });
    const mark = pipeline({ fragment: 'return vec4f(0.0, 0.0, 0.0, 1.0);', depthStencil: {
      format: 'depth24plus-stencil8', depthWriteEnabled: false, depthCompare: 'always',
      stencilFront: face('always', 'replace'), stencilBack: face('always', 'replace') } });
    const paint = pipeline({ fragment: 'return vec4f(1.0, 1.0, 0.0, 1.0);', depthStencil: {
      format: 'depth24plus-stencil8', depthWriteEnabled: false, depthCompare: 'always',
      stencilFront: face('equal', 'keep'), stencilBack: face('equal', 'keep') } });
    rows = await render((pass) => {
      pass.setStencilReference(0x101);
      pass.setScissorRect(0, 0, 4, 8);
      pass.setPipeline(mark); pass.draw(3);
      pass.setScissorRect(0, 0, 8, 8);
      pass.setStencilReference(1);
      pass.setPipeline(paint); pass.draw(3);
    }, { depthStencil: { view: stencil, depthLoadOp: 'clear', depthClearValue: 1,
                         depthStoreOp: 'store', stencilLoadOp: 'clear', stencilStoreOp: 'store' } });
    shown.push(pixel(rows, 8, 1, 4), pixel(rows, 8, 6, 4));
    return shown.join(' ') + ` ${uncaptured.length}`;
  )js"),
            "blended 0,255,0,255 255,255,0,255 0,0,0,0 0");
}

// Pipeline creation options and pass state that change where or how a draw lands. Each section
// uses its own `render` call, hence a fresh target and pass, so no bind group, scissor or viewport
// carries over from one to the next.
TEST_F(LavapipeRecordingTest, LayoutsConstantsMultisampleStripsAndViewport) {
  // `setBindGroup` gets the offsets [0, 256] with start 1 and length 1, so only 256 is used, where
  // magenta was written; offset 0 would read the zeros a new buffer holds. The binding's `size` of
  // 16 keeps offset plus range inside the 512 bytes. `green` has no default in the shader, so the
  // pipeline depends on `constants`. The strip spans x from 0 to 1 in clip space, which is columns
  // 4 to 7: pixel 6 is red and pixel 1 stays clear. The 4x4 viewport likewise paints (1,1) but not
  // (6,6).
  EXPECT_EQ(Run(R"js(
    const shown = [];
    // "auto" layout, its bind group layout, a uniform written by the queue.
    const uniform = pipeline({
      fsDecls: '@group(0) @binding(0) var<uniform> color: vec4f;', fragment: 'return color;' });
    const colorBuffer = buffer(16, 0x40 | 0x8);
    queue.writeBuffer(colorBuffer, 0, new Float32Array([0, 0, 1, 1]));
    const group = device.createBindGroup({ layout: uniform.getBindGroupLayout(0),
                                           entries: [{ binding: 0, resource: colorBuffer }] });
    let rows = await render((pass) => {
      pass.setPipeline(uniform); pass.setBindGroup(0, group); pass.draw(3); });
    shown.push(pixel(rows, 8, 2, 2));

    // An explicit pipeline layout with a dynamic offset into a storage buffer.
    const layout = device.createBindGroupLayout({ entries: [{ binding: 0, visibility: 2,
        buffer: { type: 'read-only-storage', hasDynamicOffset: true } }] });
    const dynamic = pipeline({
      layout: device.createPipelineLayout({ bindGroupLayouts: [layout] }),
      fsDecls: '@group(0) @binding(0) var<storage, read> color: vec4f;', fragment: 'return color;' });
    const colors = buffer(512, 0x80 | 0x8);
    queue.writeBuffer(colors, 256, new Float32Array([1, 0, 1, 1]));
    const dynamicGroup = device.createBindGroup({ layout, entries: [
        { binding: 0, resource: { buffer: colors, size: 16 } }] });
    rows = await render((pass) => {
      pass.setPipeline(dynamic);
      pass.setBindGroup(0, dynamicGroup, new Uint32Array([0, 256]), 1, 1);
      pass.draw(3);
    });
    shown.push(pixel(rows, 8, 2, 2));

    // An override constant.
    const constant = pipeline({ fsDecls: 'override green: f32;',
                                fragment: 'return vec4f(0.0, green, 0.0, 1.0);',
                                constants: { green: 1 } });
    rows = await render((pass) => { pass.setPipeline(constant); pass.draw(3); });
    shown.push(pixel(rows, 8, 2, 2));

    // Four samples resolved.
    const msaa = pipeline({ multisample: { count: 4 } });
    rows = await render((pass) => { pass.setPipeline(msaa); pass.draw(3); }, { samples: 4 });
    shown.push(pixel(rows, 8, 5, 5));

    // An indexed strip covering the right half.
    const strip = pipeline({
      vertex: `@vertex fn vs(@location(0) pos: vec2f) -> @builtin(position) vec4f {
                 return vec4f(pos, 0.0, 1.0); }`,
      vertexBuffers: [{ arrayStride: 8,
                        attributes: [{ format: 'float32x2', offset: 0, shaderLocation: 0 }] }],
      primitive: { topology: 'triangle-strip', stripIndexFormat: 'uint16' } });
    const corners = vertexData(new Float32Array([0, -1, 1, -1, 0, 1, 1, 1]));
    const indices = vertexData(new Uint16Array([0, 1, 2, 3]), 0x10);
    rows = await render((pass) => {
      pass.setPipeline(strip); pass.setVertexBuffer(0, corners);
      pass.setIndexBuffer(indices, 'uint16'); pass.drawIndexed(4);
    });
    shown.push(pixel(rows, 8, 6, 4), pixel(rows, 8, 1, 4));

    // A viewport over the top-left quadrant.
    const full = pipeline();
    rows = await render((pass) => {
      pass.setPipeline(full); pass.setViewport(0, 0, 4, 4, 0, 1); pass.draw(3); });
    shown.push(pixel(rows, 8, 1, 1), pixel(rows, 8, 6, 6));
    return shown.join(' ') + ` ${uncaptured.length}`;
  )js"),
            "0,0,255,255 255,0,255,255 0,255,0,255 255,0,0,255 255,0,0,255 0,0,0,0 "
            "255,0,0,255 0,0,0,0 0");
}

// Draws recorded in bundles and replayed in a pass, with the scissor coming from the pass: a
// bundle encoder has no scissor call, so the rectangle set between the two replays must apply to
// the second bundle's draw.
TEST_F(LavapipeRecordingTest, TriangleThroughBundles) {
  // Red fills the target first, then green is limited to columns 4 to 7, so (1,1) stays red and
  // (6,1) turns green. Setting the scissor before the first bundle would leave (1,1) at the clear
  // colour. The same pipeline is set twice in a row, and the repeat must not disturb the draw.
  // `colorFormats` has to match the format of the pass's attachment.
  EXPECT_EQ(Run(R"js(
    const red = pipeline();
    const green = pipeline({ fragment: 'return vec4f(0.0, 1.0, 0.0, 1.0);' });
    const record = (p, scissorLeft) => {
      const b = device.createRenderBundleEncoder({ colorFormats: ['rgba8unorm'] });
      b.setPipeline(p);
      b.setPipeline(p);
      b.draw(3);
      return b.finish();
    };
    const rows = await render((pass) => {
      pass.executeBundles([record(red)]);
      pass.setScissorRect(4, 0, 4, 8);
      pass.executeBundles([record(green)]);
    });
    return [pixel(rows, 8, 1, 1), pixel(rows, 8, 6, 1), uncaptured.length].join(' ');
  )js"),
            "255,0,0,255 0,255,0,255 0");
}

// The compute path from pipeline to buffer contents. `pass.end()` must come before
// `encoder.finish()`, because an open pass keeps the encoder locked.
TEST_F(LavapipeRecordingTest, ComputeDispatchWritesStorage) {
  // Two workgroups of 4 invocations give `id.x` from 0 to 7, one for each of the eight 4-byte
  // words in the 32-byte buffer. The value is 3 * x + 1, so x = 7 gives 22 and no word is expected
  // to be 0; a word that was never written would stand out as 0.
  EXPECT_EQ(Run(R"js(
    const p = computePipeline(`
      @group(0) @binding(0) var<storage, read_write> out: array<u32>;
      @compute @workgroup_size(4) fn main(@builtin(global_invocation_id) id: vec3u) {
        out[id.x] = id.x * 3u + 1u;
      }`);
    const storage = buffer(32, 0x80 | 0x4);
    const group = device.createBindGroup({ layout: p.getBindGroupLayout(0),
                                           entries: [{ binding: 0, resource: storage }] });
    const encoder = device.createCommandEncoder();
    const pass = encoder.beginComputePass();
    pass.setPipeline(p);
    pass.setBindGroup(0, group);
    pass.dispatchWorkgroups(2);
    pass.end();
    queue.submit([encoder.finish()]);
    const words = new Uint32Array((await readBuffer(storage, 32)).buffer);
    return [...words].join(',') + ` ${uncaptured.length}`;
  )js"),
            "1,4,7,10,13,16,19,22 0");
}

// Transfers between buffers and textures, where offsets and pitches decide which bytes move.
// Source bytes are numbered so that a wrong offset shows up as shifted values, and `part` starts
// filled with 255 so that bytes outside the copied ranges can be seen to stay untouched.
TEST_F(LavapipeRecordingTest, CopiesWithRowPitchesAndClears) {
  // Row 1 of the upload starts at 256 + 256 = 512 and holds 101 to 112. Reading back from origin
  // [1, 0] skips one 4-byte texel, so the rows begin at 5 and 105; they land at 512 and at 512 +
  // 512 = 1024. The copy from source offset 12 gives no size and takes the remaining 4 bytes, 13
  // to 16. `clearBuffer` is recorded after the copy into `whole`, so it zeroes bytes 8 to 11 of
  // the copied data. The last pass draws nothing: its load operation alone makes the texture
  // green.
  EXPECT_EQ(Run(R"js(
    const shown = [];
    // 3x2 texels from a buffer with a 256-byte row pitch at offset 256, then back with a pitch of
    // 512 at offset 512.
    const upload = buffer(1024, 0x4 | 0x8);
    const texels = new Uint8Array(1024);
    for (let row = 0; row < 2; ++row) {
      for (let i = 0; i < 12; ++i) texels[256 + row * 256 + i] = row * 100 + i + 1;
    }
    queue.writeBuffer(upload, 0, texels);
    const tex = device.createTexture({ size: [3, 2], format: 'rgba8unorm', usage: 0x1 | 0x2 });
    const download = buffer(2048, 0x4 | 0x8);
    let encoder = device.createCommandEncoder();
    encoder.copyBufferToTexture({ buffer: upload, offset: 256, bytesPerRow: 256, rowsPerImage: 2 },
                                { texture: tex }, [3, 2]);
    encoder.copyTextureToBuffer({ texture: tex, origin: [1, 0] },
                                { buffer: download, offset: 512, bytesPerRow: 512 }, [2, 2]);
    queue.submit([encoder.finish()]);
    let bytes = await readBuffer(download, 2048);
    shown.push([...bytes.subarray(512, 520)].join(','), [...bytes.subarray(1024, 1032)].join(','));

    // copyBufferToBuffer's forms, and clearBuffer's ranges.
    const source = buffer(16, 0x4 | 0x8);
    queue.writeBuffer(source, 0, new Uint8Array([1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16]));
    const whole = buffer(16, 0x4 | 0x8);
    const part = buffer(16, 0x4 | 0x8);
    queue.writeBuffer(part, 0, new Uint8Array(16).fill(255));
    encoder = device.createCommandEncoder();
    encoder.copyBufferToBuffer(source, whole);
    encoder.copyBufferToBuffer(source, 4, part, 8, 4);
    encoder.copyBufferToBuffer(source, 12, part, 0);
    encoder.clearBuffer(whole, 8, 4);
    queue.submit([encoder.finish()]);
    shown.push([...await readBuffer(whole, 16)].join(','), [...await readBuffer(part, 16)].join(','));

    // A texture cleared by a pass's load operation, read back through a copy to another texture.
    const cleared = target(4, 4, 'rgba8unorm', 0x10 | 0x01);
    const copy = target(4, 4, 'rgba8unorm', 0x02 | 0x01);
    encoder = device.createCommandEncoder();
    encoder.beginRenderPass({ colorAttachments: [{ view: cleared, loadOp: 'clear',
                                                   clearValue: { r: 0, g: 1, b: 0, a: 1 },
                                                   storeOp: 'store' }] }).end();
    encoder.copyTextureToTexture({ texture: cleared }, { texture: copy }, [4, 4]);
    queue.submit([encoder.finish()]);
    shown.push(pixel(await readTexture(copy, 4, 4), 4, 3, 3));
    return shown.join(' / ') + ` / ${uncaptured.length}`;
  )js"),
            "5,6,7,8,9,10,11,12 / 105,106,107,108,109,110,111,112 / "
            "1,2,3,4,5,6,7,8,0,0,0,0,13,14,15,16 / "
            "13,14,15,16,255,255,255,255,5,6,7,8,255,255,255,255 / 0,255,0,255 / 0");
}

// Query results are resolved into a buffer and read as 64-bit integers, 8 bytes each, so two
// queries fill the 16-byte buffer. The resolve is recorded after `pass.end()`, since the encoder
// is locked while the pass is open.
TEST_F(LavapipeRecordingTest, OcclusionAndTimestampQueries) {
  // Query 0 surrounds a draw and is only compared with 0, because an implementation may report any
  // non-zero value when samples pass; query 1 surrounds nothing and must be exactly 0. Timestamps
  // need a device created with the feature, and objects cannot be shared between devices, so that
  // branch builds its buffers, encoder and submit from `timed`. Equal stamps are accepted, as an
  // empty pass can begin and end within one tick. Without the feature the same words are pushed,
  // so one expected string fits either adapter.
  EXPECT_EQ(Run(R"js(
    const shown = [];
    const occlusion = device.createQuerySet({ type: 'occlusion', count: 2 });
    const results = buffer(16, 0x200 | 0x4);
    const p = pipeline();
    const color = target(8, 8);
    const encoder = device.createCommandEncoder();
    const pass = encoder.beginRenderPass({ colorAttachments: [{ view: color, loadOp: 'clear',
                                                                storeOp: 'store' }],
                                           occlusionQuerySet: occlusion });
    pass.setPipeline(p);
    pass.beginOcclusionQuery(0); pass.draw(3); pass.endOcclusionQuery();
    pass.beginOcclusionQuery(1); pass.endOcclusionQuery();
    pass.end();
    encoder.resolveQuerySet(occlusion, 0, 2, results, 0);
    queue.submit([encoder.finish()]);
    const counts = new BigUint64Array((await readBuffer(results, 16)).buffer);
    shown.push(counts[0] > 0n ? 'samples passed' : 'none passed', String(counts[1]));

    // Timestamps where the adapter offers them, on a device that asks for them.
    if (adapter.features.has('timestamp-query')) {
      const timed = await adapter.requestDevice({ requiredFeatures: ['timestamp-query'] });
      const stamps = timed.createQuerySet({ type: 'timestamp', count: 2 });
      const out = timed.createBuffer({ size: 16, usage: 0x200 | 0x4 });
      const read = timed.createBuffer({ size: 16, usage: 0x1 | 0x8 });
      const e = timed.createCommandEncoder();
      e.beginComputePass({ timestampWrites: { querySet: stamps, beginningOfPassWriteIndex: 0,
                                              endOfPassWriteIndex: 1 } }).end();
      e.resolveQuerySet(stamps, 0, 2, out, 0);
      e.copyBufferToBuffer(out, read);
      timed.queue.submit([e.finish()]);
      await read.mapAsync(1);
      const [begin, end] = new BigUint64Array(read.getMappedRange());
      shown.push(end >= begin ? 'timestamps ordered' : 'timestamps reversed');
    } else {
      shown.push('timestamps ordered');
    }
    return shown.join(' ') + ` ${uncaptured.length}`;
  )js"),
            "samples passed 0 timestamps ordered 0");
}

// A write after a submit whose job has not run yet lands behind it, with the data of the call.
TEST_F(LavapipeRecordingTest, WritesLandInScriptOrderAroundSubmits) {
  // The expected values tell the possible mistakes apart. `snapshot` would read 2 if the second
  // write overtook the submitted copy, and `source` would read 3 if the bytes were taken after the
  // call returned, since `data.fill(3)` runs straight afterwards. The texture half repeats this
  // with 9 for the copy submitted first, 7 for the later write and 5 for the change made after the
  // call. `fill` returns the same array, so each write passes the buffer that is then altered.
  EXPECT_EQ(Run(R"js(
    const source = buffer(16, 0x4 | 0x8);
    const snapshot = buffer(16, 0x4 | 0x8);
    const data = new Uint32Array([1, 1, 1, 1]);
    queue.writeBuffer(source, 0, data);
    const encoder = device.createCommandEncoder();
    encoder.copyBufferToBuffer(source, snapshot);
    queue.submit([encoder.finish()]);
    // Busy with the submit: posted behind it, its bytes copied now.
    queue.writeBuffer(source, 0, data.fill(2));
    data.fill(3);
    const tex = device.createTexture({ size: [1, 1], format: 'rgba8unorm', usage: 0x1 | 0x2 });
    const texels = new Uint8Array([9, 9, 9, 9]);
    queue.writeTexture({ texture: tex }, texels, {}, [1]);
    const texCopy = buffer(4, 0x4 | 0x8);
    const e2 = device.createCommandEncoder();
    e2.copyTextureToBuffer({ texture: tex }, { buffer: texCopy, bytesPerRow: 256 }, [1]);
    queue.submit([e2.finish()]);
    queue.writeTexture({ texture: tex }, texels.fill(7), {}, [1]);
    texels.fill(5);
    const after = await readTexture(tex, 1, 1);
    return [[...new Uint32Array((await readBuffer(snapshot, 16)).buffer)].join(','),
            [...new Uint32Array((await readBuffer(source, 16)).buffer)].join(','),
            [...await readBuffer(texCopy, 4)].join(','), [...after].join(','),
            uncaptured.length].join(' / ');
  )js"),
            "1,1,1,1 / 2,2,2,2 / 9,9,9,9 / 7,7,7,7 / 0");
}

}  // namespace
}  // namespace kestrine::testing
