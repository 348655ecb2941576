// The script side shared by the tests and the benchmark of the per-draw fast paths: a scene of
// resources on the fixture's device, and the harness that runs one sequence of calls through the
// fast road (the installed wrappers) and through the full methods.
#pragma once

#include <string_view>

namespace kestrine::testing {

// Defines on globalThis (needs `device` and the globals of FastDrawTestExtension):
//   - the scene: `renderPipelines` (2), `computePipelines` (2), `bindGroups` (2, one dynamic
//     uniform at binding 0), `plainBindGroups` (2, a uniform without dynamic offset),
//     `computeBindGroup` (a dynamic uniform and a storage buffer),
//     `vertexBuffer`, `indexBuffer`, `indirectBuffer`, `uniformBuffer`, `storageBuffer`,
//     `colorTarget` (16x16 rgba8unorm), `depthTarget` (depth24plus-stencil8),
//     `beginRender(encoder)` and `bundleDescriptor`;
//   - `openTarget(kind)`: a fresh encoder and the recording object of `kind`: "render",
//     "compute" or "bundle", or "render finished" / "render locked" (and the compute forms) for a
//     pass begun on a finished encoder or while another pass of it is open;
//   - `closeTarget(t, log)`: ends or finishes everything `openTarget` made, logging each step;
//   - `compareRoads(kind, steps)`: runs `steps(call, t)` once through each road on a fresh
//     target, where `await call(name, ...args)` calls the method on t.target and
//     `await call.on(receiver, name, ...args)` on another receiver. Each call runs inside a
//     validation error scope and logs "<name>: <what it threw or ok> | <reported error or
//     none>". Gives the JSON text of {fast: {log, ops}, full: {log, ops}}, where `ops` lists the
//     fast ops each road reached as "<op> <calls>/<declined>".
inline constexpr std::string_view kFastDrawScene = R"js(
  const U = GPUBufferUsage;
  const S = GPUShaderStage;
  const wgsl = (code) => device.createShaderModule({ code });
  globalThis.bindGroupLayout = device.createBindGroupLayout({ entries: [
    { binding: 0, visibility: S.VERTEX | S.FRAGMENT,
      buffer: { type: 'uniform', hasDynamicOffset: true } }] });
  globalThis.computeBindGroupLayout = device.createBindGroupLayout({ entries: [
    { binding: 0, visibility: S.COMPUTE, buffer: { type: 'uniform', hasDynamicOffset: true } },
    { binding: 1, visibility: S.COMPUTE, buffer: { type: 'storage' } }] });
  globalThis.uniformBuffer = device.createBuffer({ size: 1024, usage: U.UNIFORM | U.COPY_DST });
  globalThis.storageBuffer = device.createBuffer({ size: 256,
    usage: U.STORAGE | U.COPY_SRC | U.COPY_DST });
  globalThis.vertexBuffer = device.createBuffer({ size: 256, usage: U.VERTEX | U.COPY_DST });
  globalThis.indexBuffer = device.createBuffer({ size: 64, usage: U.INDEX | U.COPY_DST });
  globalThis.indirectBuffer = device.createBuffer({ size: 64, usage: U.INDIRECT | U.COPY_DST });
  globalThis.bindGroups = [0, 1].map(() => device.createBindGroup({ layout: bindGroupLayout,
    entries: [{ binding: 0, resource: { buffer: uniformBuffer, size: 16 } }] }));
  globalThis.plainBindGroupLayout = device.createBindGroupLayout({ entries: [
    { binding: 0, visibility: S.VERTEX | S.FRAGMENT | S.COMPUTE, buffer: { type: 'uniform' } }] });
  globalThis.plainBindGroups = [0, 1].map(() => device.createBindGroup({
    layout: plainBindGroupLayout,
    entries: [{ binding: 0, resource: { buffer: uniformBuffer, size: 16 } }] }));
  globalThis.computeBindGroup = device.createBindGroup({ layout: computeBindGroupLayout,
    entries: [{ binding: 0, resource: { buffer: uniformBuffer, size: 16 } },
              { binding: 1, resource: { buffer: storageBuffer } }] });
  const render = wgsl(`
    @group(0) @binding(0) var<uniform> color: vec4f;
    @vertex fn vs(@location(0) p: vec2f) -> @builtin(position) vec4f {
      return vec4f(p, 0.5, 1.0);
    }
    @fragment fn fs() -> @location(0) vec4f { return color; }`);
  const compute = wgsl(`
    @group(0) @binding(0) var<uniform> slot: vec4u;
    @group(0) @binding(1) var<storage, read_write> counts: array<atomic<u32>, 64>;
    @compute @workgroup_size(1) fn main(@builtin(global_invocation_id) id: vec3u) {
      atomicAdd(&counts[(slot.x + id.x + 4u * id.y + 16u * id.z) % 64u], 1u);
    }`);
  const layout = device.createPipelineLayout({ bindGroupLayouts: [bindGroupLayout] });
  globalThis.renderPipelines = ['less', 'always'].map((depthCompare) =>
    device.createRenderPipeline({
      layout,
      vertex: { module: render, buffers: [{ arrayStride: 8,
        attributes: [{ format: 'float32x2', offset: 0, shaderLocation: 0 }] }] },
      fragment: { module: render, targets: [{ format: 'rgba8unorm' }] },
      depthStencil: { format: 'depth24plus-stencil8', depthWriteEnabled: false, depthCompare,
        stencilFront: { compare: 'equal' }, stencilBack: { compare: 'equal' } },
    }));
  globalThis.computePipelines = [0, 1].map(() => device.createComputePipeline({
    layout: device.createPipelineLayout({ bindGroupLayouts: [computeBindGroupLayout] }),
    compute: { module: compute } }));
  globalThis.colorTarget = device.createTexture({ size: [16, 16], format: 'rgba8unorm',
    usage: GPUTextureUsage.RENDER_ATTACHMENT | GPUTextureUsage.COPY_SRC });
  globalThis.depthTarget = device.createTexture({ size: [16, 16],
    format: 'depth24plus-stencil8', usage: GPUTextureUsage.RENDER_ATTACHMENT });
  globalThis.beginRender = (encoder) => encoder.beginRenderPass({
    colorAttachments: [{ view: colorTarget.createView(), clearValue: [0, 0, 0, 1],
      loadOp: 'clear', storeOp: 'store' }],
    depthStencilAttachment: { view: depthTarget.createView(), depthClearValue: 1,
      depthLoadOp: 'clear', depthStoreOp: 'store', stencilClearValue: 255,
      stencilLoadOp: 'clear', stencilStoreOp: 'store' } });
  globalThis.bundleDescriptor = { colorFormats: ['rgba8unorm'],
    depthStencilFormat: 'depth24plus-stencil8' };

  const classOf = { render: 'GPURenderPassEncoder', compute: 'GPUComputePassEncoder',
                    bundle: 'GPURenderBundleEncoder' };
  globalThis.openTarget = (kind) => {
    const [base, state] = kind.split(' ');
    const encoder = device.createCommandEncoder();
    const begin = () => (base === 'render' ? beginRender(encoder) : encoder.beginComputePass());
    let other = null;
    if (state === 'finished') encoder.finish();
    if (state === 'locked') other = begin();
    const target = base === 'bundle' ? device.createRenderBundleEncoder(bundleDescriptor)
                                     : begin();
    return { base, cls: classOf[base], encoder, target, other };
  };

  const scoped = async (log, name, f) => {
    device.pushErrorScope('validation');
    let thrown = 'ok';
    try {
      f();
    } catch (e) {
      thrown = `threw ${e.constructor.name}: ${e.message}`;
    }
    const error = await device.popErrorScope();
    log.push(`${name}: ${thrown} | ${error ? error.message : 'none'}`);
  };

  globalThis.closeTarget = async (t, log) => {
    if (t.base === 'bundle') {
      let bundle = null;
      await scoped(log, 'finish bundle', () => { bundle = t.target.finish(); });
      const pass = beginRender(t.encoder);
      await scoped(log, 'executeBundles', () => pass.executeBundles([bundle]));
      await scoped(log, 'end', () => pass.end());
    } else {
      await scoped(log, 'end', () => t.target.end());
    }
    if (t.other) await scoped(log, 'end other', () => t.other.end());
    await scoped(log, 'finish', () => t.encoder.finish());
  };

  const opNames = Object.keys(fastOps);
  const opCalls = () => opNames.map((name) => {
    const [fast, slow, declined] = fastDrawCounts(name);
    return [fast + slow, declined];
  });

  const runRoad = async (kind, road, steps) => {
    const log = [];
    let t = null;
    await scoped(log, 'open', () => { t = openTarget(kind); });
    const invoke = (receiver, name, args) => Reflect.apply(
      road === 'fast' ? globalThis[t.cls].prototype[name] : fullMethods[t.cls][name],
      receiver, args);
    const call = (name, ...args) => scoped(log, name, () => invoke(t.target, name, args));
    call.on = (receiver, name, ...args) => scoped(log, name, () => invoke(receiver, name, args));
    const before = opCalls();
    await steps(call, t);
    const after = opCalls();
    await closeTarget(t, log);
    const ops = [];
    after.forEach(([calls, declined], i) => {
      if (calls !== before[i][0]) {
        ops.push(`${opNames[i]} ${calls - before[i][0]}/${declined - before[i][1]}`);
      }
    });
    return { log, ops: ops.join(', ') };
  };

  globalThis.compareRoads = async (kind, steps) => JSON.stringify({
    fast: await runRoad(kind, 'fast', steps),
    full: await runRoad(kind, 'full', steps),
  });
  return 'ok';
)js";

}  // namespace kestrine::testing
