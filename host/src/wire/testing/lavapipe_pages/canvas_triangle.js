// A page draws a triangle into its canvas in each of three frames on lavapipe; in the last one it
// also copies the canvas into a buffer before the present and reads it back: the middle is the
// triangle's colour, a corner the clear colour.
const fail = (why) => { console.error(why); __harness.exit(1); };
(async () => {
  const adapter = await navigator.gpu.requestAdapter();
  const device = await adapter.requestDevice();
  const canvas = document.createElement("canvas");
  canvas.width = 64;
  canvas.height = 64;
  const ctx = canvas.getContext("webgpu");
  ctx.configure({ device, format: "rgba8unorm" });
  const module = device.createShaderModule({ code: `
    @vertex fn vs(@builtin(vertex_index) i: u32) -> @builtin(position) vec4f {
      var p = array<vec2f, 3>(vec2f(0.0, 0.9), vec2f(-0.9, -0.9), vec2f(0.9, -0.9));
      return vec4f(p[i], 0.0, 1.0);
    }
    @fragment fn fs() -> @location(0) vec4f { return vec4f(0.0, 1.0, 0.0, 1.0); }` });
  const pipeline = device.createRenderPipeline({
    layout: "auto",
    vertex: { module, entryPoint: "vs" },
    fragment: { module, entryPoint: "fs", targets: [{ format: "rgba8unorm" }] },
  });
  const readback = device.createBuffer({ size: 256 * 64, usage: GPUBufferUsage.COPY_DST | GPUBufferUsage.MAP_READ });
  let left = 3;
  const frame = () => {
    const texture = ctx.getCurrentTexture();
    const encoder = device.createCommandEncoder();
    const pass = encoder.beginRenderPass({ colorAttachments: [{
      view: texture.createView(), loadOp: "clear", storeOp: "store", clearValue: [0, 0, 1, 1] }] });
    pass.setPipeline(pipeline);
    pass.draw(3);
    pass.end();
    if (--left === 0) {
      encoder.copyTextureToBuffer({ texture }, { buffer: readback, bytesPerRow: 256 },
                                  [64, 64, 1]);
    }
    device.queue.submit([encoder.finish()]);
    if (left > 0) {
      requestAnimationFrame(frame);
      return;
    }
    readback.mapAsync(GPUMapMode.READ).then(() => {
      const px = new Uint8Array(readback.getMappedRange());
      const at = (x, y) => Array.from(px.subarray(y * 256 + x * 4, y * 256 + x * 4 + 4)).join();
      if (at(32, 40) !== "0,255,0,255") return fail("middle: " + at(32, 40));
      if (at(1, 1) !== "0,0,255,255") return fail("corner: " + at(1, 1));
      if (__zwire.frameStats.presents !== 3) return fail("presents: " + __zwire.frameStats.presents);
      __harness.exit(0);
    }, (e) => fail("map: " + e.message));
  };
  requestAnimationFrame(frame);
})().catch((e) => fail(String(e && e.stack || e)));
