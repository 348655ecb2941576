// A field of particles moved by a compute shader every frame and drawn as small quads into the
// window's canvas.
// Run: ./zantrel run examples/particles.js --frames 120 --out result.json
// The result (--out, else standard output) holds the frame count and the present statistics.
import { runFrames } from "./frame_loop.js";

const canvas = host.canvas;

const count = 8192;
const workgroupSize = 64;

const computeShader = `
struct Particle { position : vec2f, velocity : vec2f }
struct Step { dt : f32, time : f32, count : u32, pad : u32 }
@group(0) @binding(0) var<storage, read_write> particles : array<Particle>;
@group(0) @binding(1) var<uniform> step : Step;

@compute @workgroup_size(${workgroupSize})
fn main(@builtin(global_invocation_id) id : vec3u) {
  if (id.x >= step.count) { return; }
  var p = particles[id.x];
  // A swirl around the centre, slowly turning, with a pull towards the ring of radius 0.6.
  let r = length(p.position) + 1e-4;
  let tangent = vec2f(-p.position.y, p.position.x) / r;
  let pull = (0.6 - r) * p.position / r;
  let wobble = 0.3 * sin(step.time * 0.7 + r * 9.0);
  p.velocity = p.velocity * 0.985 + (tangent * (0.6 + wobble) + pull * 1.5) * step.dt;
  p.position = p.position + p.velocity * step.dt;
  // Leaving the square wraps around.
  p.position = (fract((p.position + 1.0) * 0.5) * 2.0) - 1.0;
  particles[id.x] = p;
}`;

const renderShader = `
struct Particle { position : vec2f, velocity : vec2f }
@group(0) @binding(0) var<storage, read> particles : array<Particle>;
@group(0) @binding(1) var<uniform> aspect : vec4f;

struct Out { @builtin(position) position : vec4f, @location(0) color : vec3f }

@vertex fn vs(@builtin(vertex_index) v : u32, @builtin(instance_index) i : u32) -> Out {
  var corners = array<vec2f, 6>(vec2f(-1, -1), vec2f(1, -1), vec2f(1, 1),
                                vec2f(-1, -1), vec2f(1, 1), vec2f(-1, 1));
  let p = particles[i];
  let size = 0.006;
  var out : Out;
  out.position = vec4f(p.position + corners[v] * size * vec2f(aspect.x, 1.0), 0.0, 1.0);
  let speed = clamp(length(p.velocity) * 1.5, 0.0, 1.0);
  out.color = mix(vec3f(0.15, 0.45, 1.0), vec3f(1.0, 0.85, 0.3), speed);
  return out;
}

@fragment fn fs(in : Out) -> @location(0) vec4f { return vec4f(in.color, 1.0); }`;

// Deterministic start: the same field on every run.
function initialParticles() {
  let seed = 12345;
  const random = () => {
    seed = (seed * 1664525 + 1013904223) >>> 0;
    return seed / 4294967296;
  };
  const data = new Float32Array(count * 4);
  for (let i = 0; i < count; i++) {
    const angle = random() * Math.PI * 2;
    const radius = 0.2 + random() * 0.7;
    data[i * 4 + 0] = Math.cos(angle) * radius;
    data[i * 4 + 1] = Math.sin(angle) * radius;
    data[i * 4 + 2] = (random() - 0.5) * 0.1;
    data[i * 4 + 3] = (random() - 0.5) * 0.1;
  }
  return data;
}

const adapter = await navigator.gpu.requestAdapter();
if (!adapter) throw new Error("particles: no WebGPU adapter");
const device = await adapter.requestDevice();
const context = canvas.getContext("webgpu");
const format = navigator.gpu.getPreferredCanvasFormat();
context.configure({ device, format });

const initial = initialParticles();
const particleBuffer = device.createBuffer({
  size: initial.byteLength,
  usage: GPUBufferUsage.STORAGE | GPUBufferUsage.COPY_DST,
});
device.queue.writeBuffer(particleBuffer, 0, initial);
const stepBuffer = device.createBuffer({
  size: 16,
  usage: GPUBufferUsage.UNIFORM | GPUBufferUsage.COPY_DST,
});
const aspectBuffer = device.createBuffer({
  size: 16,
  usage: GPUBufferUsage.UNIFORM | GPUBufferUsage.COPY_DST,
});

const computePipeline = device.createComputePipeline({
  layout: "auto",
  compute: { module: device.createShaderModule({ code: computeShader }), entryPoint: "main" },
});
const renderModule = device.createShaderModule({ code: renderShader });
const renderPipeline = device.createRenderPipeline({
  layout: "auto",
  vertex: { module: renderModule, entryPoint: "vs" },
  fragment: { module: renderModule, entryPoint: "fs", targets: [{ format }] },
});
const computeBindGroup = device.createBindGroup({
  layout: computePipeline.getBindGroupLayout(0),
  entries: [
    { binding: 0, resource: { buffer: particleBuffer } },
    { binding: 1, resource: { buffer: stepBuffer } },
  ],
});
const renderBindGroup = device.createBindGroup({
  layout: renderPipeline.getBindGroupLayout(0),
  entries: [
    { binding: 0, resource: { buffer: particleBuffer } },
    { binding: 1, resource: { buffer: aspectBuffer } },
  ],
});

const step = new ArrayBuffer(16);
const stepFloats = new Float32Array(step, 0, 2);
new Uint32Array(step, 8, 1)[0] = count;
const aspect = new Float32Array(4);

function draw(frame) {
  const target = context.getCurrentTexture();
  // A fixed step: the same frames give the same picture whatever the frame rate.
  stepFloats[0] = 1 / 60;
  stepFloats[1] = frame / 60;
  device.queue.writeBuffer(stepBuffer, 0, step);
  aspect[0] = target.height / Math.max(1, target.width);
  device.queue.writeBuffer(aspectBuffer, 0, aspect);

  const encoder = device.createCommandEncoder();
  const compute = encoder.beginComputePass();
  compute.setPipeline(computePipeline);
  compute.setBindGroup(0, computeBindGroup);
  compute.dispatchWorkgroups(Math.ceil(count / workgroupSize));
  compute.end();
  const pass = encoder.beginRenderPass({
    colorAttachments: [{
      view: target.createView(),
      clearValue: { r: 0, g: 0, b: 0, a: 1 },
      loadOp: "clear",
      storeOp: "store",
    }],
  });
  pass.setPipeline(renderPipeline);
  pass.setBindGroup(0, renderBindGroup);
  pass.draw(6, count);
  pass.end();
  device.queue.submit([encoder.finish()]);
}

runFrames("particles", draw);
