// A spinning cube with a checkerboard texture and a depth buffer, drawn into the window's canvas.
// Run: ./zantrel run examples/cube.js --frames 120 --out result.json
// The result (--out, else standard output) holds the frame count and the present statistics.
import { runFrames } from "./frame_loop.js";

const canvas = host.canvas;

const shader = `
struct Uniforms { mvp : mat4x4f }
@group(0) @binding(0) var<uniform> u : Uniforms;
@group(0) @binding(1) var tex : texture_2d<f32>;
@group(0) @binding(2) var samp : sampler;

struct Out {
  @builtin(position) position : vec4f,
  @location(0) uv : vec2f,
  @location(1) shade : f32,
}

@vertex fn vs(@location(0) position : vec3f, @location(1) uv : vec2f,
              @location(2) shade : f32) -> Out {
  var out : Out;
  out.position = u.mvp * vec4f(position, 1.0);
  out.uv = uv;
  out.shade = shade;
  return out;
}

@fragment fn fs(in : Out) -> @location(0) vec4f {
  return vec4f(textureSample(tex, samp, in.uv).rgb * in.shade, 1.0);
}`;

// Six faces, two triangles each: position (3), uv (2), shade (1) per vertex.
function cubeVertices() {
  const faces = [
    // normal axis, sign, shade
    [[0, 0, 1], 1.0], [[0, 0, -1], 0.55], [[1, 0, 0], 0.85],
    [[-1, 0, 0], 0.7], [[0, 1, 0], 0.95], [[0, -1, 0], 0.6],
  ];
  const data = [];
  for (const [n, shade] of faces) {
    // Two axes spanning the face.
    const u = n[0] !== 0 ? [0, 1, 0] : [1, 0, 0];
    const v = [n[1] * u[2] - n[2] * u[1], n[2] * u[0] - n[0] * u[2], n[0] * u[1] - n[1] * u[0]];
    const corner = (a, b) => [n[0] + a * u[0] + b * v[0], n[1] + a * u[1] + b * v[1],
                              n[2] + a * u[2] + b * v[2]];
    const quad = [[-1, -1], [1, -1], [1, 1], [-1, -1], [1, 1], [-1, 1]];
    for (const [a, b] of quad) data.push(...corner(a, b), (a + 1) / 2, (b + 1) / 2, shade);
  }
  return new Float32Array(data);
}

function checkerboard(size, cells) {
  const pixels = new Uint8Array(size * size * 4);
  for (let y = 0; y < size; y++) {
    for (let x = 0; x < size; x++) {
      const on = ((Math.floor(x * cells / size) + Math.floor(y * cells / size)) & 1) === 1;
      const i = (y * size + x) * 4;
      pixels.set(on ? [240, 200, 60, 255] : [40, 110, 200, 255], i);
    }
  }
  return pixels;
}

// Column-major 4x4 matrices.
function multiply(a, b) {
  const out = new Float32Array(16);
  for (let c = 0; c < 4; c++) {
    for (let r = 0; r < 4; r++) {
      let sum = 0;
      for (let k = 0; k < 4; k++) sum += a[k * 4 + r] * b[c * 4 + k];
      out[c * 4 + r] = sum;
    }
  }
  return out;
}
function perspective(fovY, aspect, near, far) {
  const f = 1 / Math.tan(fovY / 2);
  const out = new Float32Array(16);
  out[0] = f / aspect;
  out[5] = f;
  out[10] = far / (near - far);
  out[11] = -1;
  out[14] = (near * far) / (near - far);
  return out;
}
function translation(x, y, z) {
  const out = new Float32Array(16);
  out[0] = out[5] = out[10] = out[15] = 1;
  out[12] = x; out[13] = y; out[14] = z;
  return out;
}
function rotation(ax, ay) {
  const cx = Math.cos(ax), sx = Math.sin(ax), cy = Math.cos(ay), sy = Math.sin(ay);
  // Rotation about y, then about x.
  return new Float32Array([
    cy, sx * sy, -cx * sy, 0,
    0, cx, sx, 0,
    sy, -sx * cy, cx * cy, 0,
    0, 0, 0, 1,
  ]);
}

const adapter = await navigator.gpu.requestAdapter();
if (!adapter) throw new Error("cube: no WebGPU adapter");
const device = await adapter.requestDevice();
const context = canvas.getContext("webgpu");
const format = navigator.gpu.getPreferredCanvasFormat();
context.configure({ device, format });

const vertices = cubeVertices();
const vertexBuffer = device.createBuffer({
  size: vertices.byteLength,
  usage: GPUBufferUsage.VERTEX | GPUBufferUsage.COPY_DST,
});
device.queue.writeBuffer(vertexBuffer, 0, vertices);

const textureSize = 64;
const texture = device.createTexture({
  size: [textureSize, textureSize],
  format: "rgba8unorm",
  usage: GPUTextureUsage.TEXTURE_BINDING | GPUTextureUsage.COPY_DST,
});
device.queue.writeTexture({ texture }, checkerboard(textureSize, 8),
                          { bytesPerRow: textureSize * 4 }, [textureSize, textureSize]);
const sampler = device.createSampler({ magFilter: "nearest", minFilter: "linear" });
const uniformBuffer = device.createBuffer({
  size: 64,
  usage: GPUBufferUsage.UNIFORM | GPUBufferUsage.COPY_DST,
});

const module = device.createShaderModule({ code: shader });
const pipeline = device.createRenderPipeline({
  layout: "auto",
  vertex: {
    module,
    entryPoint: "vs",
    buffers: [{
      arrayStride: 6 * 4,
      attributes: [
        { shaderLocation: 0, offset: 0, format: "float32x3" },
        { shaderLocation: 1, offset: 12, format: "float32x2" },
        { shaderLocation: 2, offset: 20, format: "float32" },
      ],
    }],
  },
  fragment: { module, entryPoint: "fs", targets: [{ format }] },
  primitive: { topology: "triangle-list" },
  depthStencil: { format: "depth24plus", depthWriteEnabled: true, depthCompare: "less" },
});
const bindGroup = device.createBindGroup({
  layout: pipeline.getBindGroupLayout(0),
  entries: [
    { binding: 0, resource: { buffer: uniformBuffer } },
    { binding: 1, resource: texture.createView() },
    { binding: 2, resource: sampler },
  ],
});

// The depth buffer follows the canvas size.
let depth = null;
function depthView(width, height) {
  if (!depth || depth.width !== width || depth.height !== height) {
    depth?.destroy();
    depth = device.createTexture({
      size: [width, height],
      format: "depth24plus",
      usage: GPUTextureUsage.RENDER_ATTACHMENT,
    });
  }
  return depth.createView();
}

function draw(frame) {
  const target = context.getCurrentTexture();
  const aspect = target.width / Math.max(1, target.height);
  const mvp = multiply(perspective(Math.PI / 4, aspect, 0.1, 100),
                       multiply(translation(0, 0, -5),
                                rotation(0.5 + frame * 0.013, frame * 0.021)));
  device.queue.writeBuffer(uniformBuffer, 0, mvp);

  const encoder = device.createCommandEncoder();
  const pass = encoder.beginRenderPass({
    colorAttachments: [{
      view: target.createView(),
      clearValue: { r: 0.02, g: 0.02, b: 0.03, a: 1 },
      loadOp: "clear",
      storeOp: "store",
    }],
    depthStencilAttachment: {
      view: depthView(target.width, target.height),
      depthClearValue: 1,
      depthLoadOp: "clear",
      depthStoreOp: "discard",
    },
  });
  pass.setPipeline(pipeline);
  pass.setBindGroup(0, bindGroup);
  pass.setVertexBuffer(0, vertexBuffer);
  pass.draw(vertices.length / 6);
  pass.end();
  device.queue.submit([encoder.finish()]);
}

runFrames("cube", draw);
