// Draws one triangle per frame into the window's canvas and writes a small result file.
// Run: ./zantrel run examples/triangle.js --frames 120 --out result.json
const canvas = host.canvas ?? globalThis.canvas;

const shader = `
@vertex fn vs(@builtin(vertex_index) i : u32) -> @builtin(position) vec4f {
  var p = array<vec2f, 3>(vec2f(0.0, 0.6), vec2f(-0.6, -0.6), vec2f(0.6, -0.6));
  return vec4f(p[i], 0.0, 1.0);
}
@fragment fn fs() -> @location(0) vec4f { return vec4f(1.0, 0.55, 0.1, 1.0); }`;

async function setUpGpu() {
  const adapter = await navigator.gpu.requestAdapter();
  if (!adapter) throw new Error("no adapter");
  const device = await adapter.requestDevice();
  const context = canvas.getContext("webgpu");
  const format = navigator.gpu.getPreferredCanvasFormat();
  context.configure({ device, format });
  const module = device.createShaderModule({ code: shader });
  const pipeline = device.createRenderPipeline({
    layout: "auto",
    vertex: { module, entryPoint: "vs" },
    fragment: { module, entryPoint: "fs", targets: [{ format }] },
  });
  return (frame) => {
    const encoder = device.createCommandEncoder();
    const pass = encoder.beginRenderPass({
      colorAttachments: [{
        view: context.getCurrentTexture().createView(),
        clearValue: { r: 0.05, g: 0.05, b: 0.08 + 0.02 * Math.sin(frame / 30), a: 1 },
        loadOp: "clear",
        storeOp: "store",
      }],
    });
    pass.setPipeline(pipeline);
    pass.draw(3);
    pass.end();
    device.queue.submit([encoder.finish()]);
  };
}

let draw = null;
let gpuError = null;
try {
  draw = await setUpGpu();
} catch (e) {
  gpuError = String(e?.message ?? e);
  console.warn(`triangle: WebGPU is not usable here (${gpuError}); counting frames only`);
}

const start = performance.now();
let frames = 0;
function frame() {
  frames += 1;
  if (draw) draw(frames);
  // Rewritten every frame: the host ends the run after --frames without telling the script.
  host.writeResult(JSON.stringify({
    frames,
    elapsedMs: Math.round((performance.now() - start) * 100) / 100,
    webgpu: draw !== null,
    ...(gpuError ? { webgpuError: gpuError } : {}),
  }));
  requestAnimationFrame(frame);
}
requestAnimationFrame(frame);
