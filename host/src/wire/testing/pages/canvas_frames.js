// A page draws its canvas in animation frames of its own: each frame clears the canvas through a
// view of the current texture and is presented at the frame's end. A texture kept past its
// present names id 0.
const fail = (why) => { console.error(why); __harness.exit(1); };
(async () => {
  const adapter = await navigator.gpu.requestAdapter();
  const device = await adapter.requestDevice();
  const canvas = document.createElement("canvas");
  canvas.width = 128;
  canvas.height = 64;
  const ctx = canvas.getContext("webgpu");
  ctx.configure({ device, format: "bgra8unorm" });
  let kept = null;
  let left = 5;
  const frame = () => {
    const texture = ctx.getCurrentTexture();
    if (texture !== ctx.getCurrentTexture()) return fail("a second texture in one frame");
    kept = texture;
    const encoder = device.createCommandEncoder();
    const pass = encoder.beginRenderPass({ colorAttachments: [{
      view: texture.createView(), loadOp: "clear", storeOp: "store", clearValue: [left / 5, 0, 0, 1] }] });
    pass.end();
    device.queue.submit([encoder.finish()]);
    requestAnimationFrame(--left > 0 ? frame : check);
  };
  // A frame after the five: each of them presented, and the kept texture names nothing.
  const check = () => {
    const stats = __zwire.frameStats;
    if (stats.presents !== 5) return fail("presents: " + stats.presents);
    if (stats.frames !== 6 || stats.intervals.length !== 5) return fail("frames: " + stats.frames);
    if (kept._id !== 0) return fail("the presented texture still names " + kept._id);
    __harness.exit(0);
  };
  requestAnimationFrame(frame);
})().catch((e) => fail(String(e && e.stack || e)));
