// A page creates objects of every kind the wire makes on the device it asked the wire for;
// objects inside descriptors travel as ids, and the creations the wire or the implementation
// refuses reach popErrorScope with their texts.
const fail = (why) => { console.error(why); __harness.exit(1); };
const scoped = async (device, make) => {
  device.pushErrorScope("validation");
  make();
  const error = await device.popErrorScope();
  return error === null ? null : error.message;
};
(async () => {
  const adapter = await navigator.gpu.requestAdapter();
  const device = await adapter.requestDevice();

  const fine = await scoped(device, () => {
    const buffer = device.createBuffer({ size: 64, usage: GPUBufferUsage.UNIFORM | GPUBufferUsage.COPY_DST });
    const texture = device.createTexture({ size: [8, 8], format: "rgba8unorm",
                                           usage: GPUTextureUsage.TEXTURE_BINDING });
    const sampler = device.createSampler();
    const layout = device.createBindGroupLayout({ entries: [
      { binding: 0, visibility: GPUShaderStage.FRAGMENT, texture: {} },
      { binding: 1, visibility: GPUShaderStage.FRAGMENT, sampler: {} },
      { binding: 2, visibility: GPUShaderStage.FRAGMENT, buffer: { type: "Storage" } }] });
    device.createPipelineLayout({ bindGroupLayouts: [layout, null] });
    device.createBindGroup({ layout, entries: [
      { binding: 0, resource: texture.createView() }, { binding: 1, resource: sampler },
      { binding: 2, resource: { buffer, size: 16 } }] });
    device.createQuerySet({ type: "occlusion", count: 2 });
    device.createRenderBundleEncoder({ colorFormats: ["rgba8unorm"] });
  });
  if (fine !== null) return fail("valid objects: " + fine);

  const cases = [
    [() => device.createTexture({ size: [4, 4], usage: 4 }),
     "format: null (invalid type: null, expected a valid texture format)"],
    [() => device.createSampler({ magFilter: "cubic" }),
     'magFilter: "cubic" (invalid value: string "cubic", expected one of "nearest", "linear")'],
    [() => device.createQuerySet({ type: "pipeline-statistics" }),
     'wire: query set type Some("pipeline-statistics")'],
    [() => device.createTexture({ size: [4, 4], format: "r64uint", usage: 4 }),
     'texture format "r64uint" is not supported by this build'],
    [() => device.createTlas({ maxInstances: 1 }),
     "acceleration structures are not supported by this build"],
    [() => device.createBindGroupLayout({ entries: [{ binding: 0, visibility: 2 }] }),
     'wire: bind group layout entry {"binding":0,"visibility":2}'],
    [() => device.createPipelineLayout({ bindGroupLayouts: [device.createSampler()] }),
     null],
  ];
  for (const [make, expected] of cases) {
    const text = await scoped(device, make);
    if (expected === null ? text === null || !text.endsWith("is not a GPUBindGroupLayout")
                          : text !== expected) {
      return fail(`expected ${expected}, got ${text}`);
    }
  }
  console.log("creates", cases.length + 1, "scopes");
  __harness.exit(0);
})().catch((e) => fail(String(e && e.stack || e)));
