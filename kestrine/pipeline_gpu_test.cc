// Render and compute pipelines from script on a real device: Dawn's Null back end, and, built
// with KESTRINE_TEST_LAVAPIPE, Vulkan over lavapipe, where the shaders really compile. Every
// vertex format family, blending and depth-stencil variants, explicit and "auto" layouts with
// getBindGroupLayout, the asynchronous creations resolving and rejecting, and where each
// creation error goes.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "kestrine/gpu_script_fixture.h"

namespace kestrine {
namespace {

#if KESTRINE_TEST_LAVAPIPE
// The macro names both the fixture class and the suite in each TEST_F below. gtest expands it
// before building its names, so a run reports LavapipePipelineTest or NullPipelineTest and the
// results of the two back ends stay apart. The test bodies are shared, so each expected string has
// to hold on both.
#define KESTRINE_PIPELINE_TEST LavapipePipelineTest
constexpr auto kBackend = testing::GpuScriptTest::Backend::kLavapipe;
#else
#define KESTRINE_PIPELINE_TEST NullPipelineTest
constexpr auto kBackend = testing::GpuScriptTest::Backend::kNull;
#endif

// Script helpers: `scoped(f)` runs f inside a validation scope and gives f's result and the
// scope's error ("none" without one); `vs`/`fs`/`cs` are small shader modules.
constexpr std::string_view kHelpers = R"js(
  globalThis.wgsl = (code) => device.createShaderModule({ code });
  globalThis.scoped = async (f) => {
    device.pushErrorScope('validation');
    let result;
    try { result = await f(); } catch (e) { result = `threw ${e.constructor.name}: ${e.message}`; }
    const error = await device.popErrorScope();
    return `${result} | ${error ? error.constructor.name : 'none'}`;
  };
  globalThis.vs = wgsl(`
    @vertex fn main(@builtin(vertex_index) i: u32) -> @builtin(position) vec4f {
      return vec4f(f32(i), 0.0, 0.0, 1.0);
    }`);
  globalThis.fs = wgsl(`
    @fragment fn main() -> @location(0) vec4f { return vec4f(1.0); }`);
  globalThis.cs = wgsl(`
    @group(0) @binding(0) var<storage, read_write> out: array<u32>;
    @compute @workgroup_size(1) fn main() { out[0] = 1u; }`);
  globalThis.target = (extra) => ({ format: 'rgba8unorm', ...extra });
  globalThis.rp = (extra) => ({
    layout: 'auto', vertex: { module: vs }, fragment: { module: fs, targets: [target()] },
    ...extra,
  });
  globalThis.cp = (extra) => ({ layout: 'auto', compute: { module: cs }, ...extra });
  return 'ok';
)js";

// Each test drives the device through script bodies passed to Run, which gives back the body's
// returned value as a string, or "threw Name: message" for an exception that escapes it. A body
// may use await. What it puts on globalThis stays for the later Run calls of the same test, and
// this is how the helpers reach every case.
class KESTRINE_PIPELINE_TEST : public testing::GpuScriptTest {
 protected:
  KESTRINE_PIPELINE_TEST() : GpuScriptTest(kBackend) {}

  void SetUp() override {
    GpuScriptTest::SetUp();
    // An ASSERT failing inside the base SetUp only returns from that function, so without this
    // check the helpers would run on a fixture that was not fully set up and bury the first
    // failure under a second one.
    if (HasFatalFailure()) return;
    // The closing 'ok' shows that the helper script ran to its end. It has to be fatal: gtest
    // skips the test body after a fatal failure in SetUp, where each case would otherwise fail on
    // an undefined rp or scoped.
    ASSERT_EQ(Run(kHelpers), "ok");
  }

  // The body is a literal and doubles as the failure message. The result is a std::string, not a
  // pointer, because AsyncConversionErrorsReject joins a common prefix to its expected texts at
  // run time.
  struct Case {
    const char* body;
    std::string result;
  };
  // Cases run in order on one device and share its globals, and a mismatch does not stop the later
  // ones. Names declared with const inside a body are local to it, so two cases can both declare
  // `module` or `layout`.
  void Check(std::initializer_list<Case> cases) {
    for (const Case& c : cases) EXPECT_EQ(Run(c.body), c.result) << c.body;
    // After the cases, no error may have got past the scopes. A case that expects a validation
    // error must therefore create its pipeline inside scoped(), and a helper object made outside a
    // scope, such as a shader module, must be valid. A test that wants uncaptured errors can't use
    // Check.
    EXPECT_EQ(Run("return uncaptured.join(' / ')"), "");
  }
};

// One attribute of every vertex format, read by a shader input of its family's type (unsigned,
// signed or float) and component count.
TEST_F(KESTRINE_PIPELINE_TEST, EveryVertexFormatFamily) {
  // The shader input type is derived from the format's name. 'sint16x2' starts with 'sint' and has
  // x2, which gives vec2<i32> read through a.x; 'unorm8' matches neither integer prefix and has no
  // count, which gives a plain f32. 'unorm10-10-10-2' has four components but no "x4" in its name,
  // so it is set by hand. The stride of 16 holds the largest formats, the four-component 32-bit
  // ones. Failures are gathered by format, so one run names all that were refused; a new format
  // needs only its name in the list if it follows the same pattern.
  EXPECT_EQ(Run(R"js(
    const formats = [
      'uint8', 'uint8x2', 'uint8x4', 'sint8', 'sint8x2', 'sint8x4', 'unorm8', 'unorm8x2',
      'unorm8x4', 'snorm8', 'snorm8x2', 'snorm8x4', 'uint16', 'uint16x2', 'uint16x4', 'sint16',
      'sint16x2', 'sint16x4', 'unorm16', 'unorm16x2', 'unorm16x4', 'snorm16', 'snorm16x2',
      'snorm16x4', 'float16', 'float16x2', 'float16x4', 'float32', 'float32x2', 'float32x3',
      'float32x4', 'uint32', 'uint32x2', 'uint32x3', 'uint32x4', 'sint32', 'sint32x2',
      'sint32x3', 'sint32x4', 'unorm10-10-10-2', 'unorm8x4-bgra'];
    const typeOf = (format) => {
      const scalar = format.startsWith('uint') ? 'u32' : format.startsWith('sint') ? 'i32' : 'f32';
      const count = format === 'unorm10-10-10-2' ? 4 : Number(format.match(/x(\d)/)?.[1] ?? 1);
      return [count === 1 ? scalar : `vec${count}<${scalar}>`, count];
    };
    const failed = [];
    for (const format of formats) {
      const [type, count] = typeOf(format);
      const module = wgsl(`
        @vertex fn main(@location(3) a: ${type}) -> @builtin(position) vec4f {
          return vec4f(f32(${count === 1 ? 'a' : 'a.x'}));
        }`);
      const outcome = await scoped(() => device.createRenderPipeline(rp({
        vertex: { module, buffers: [{ arrayStride: 16, attributes: [
          { format, offset: 0, shaderLocation: 3 }] }] },
      })).constructor.name);
      if (outcome !== 'GPURenderPipeline | none') failed.push(`${format}: ${outcome}`);
    }
    return failed.join('; ') || 'all';
  )js"),
            "all");
  // A format whose family does not match the shader's input type is the implementation's
  // validation error; the pipeline object is made all the same.
  Check({{R"js(
    const module = wgsl(`
      @vertex fn main(@location(0) a: vec2u) -> @builtin(position) vec4f {
        return vec4f(f32(a.x));
      }`);
    return scoped(() => device.createRenderPipeline(rp({ vertex: { module,
      buffers: [{ arrayStride: 8, attributes: [
        { format: 'float32x2', offset: 0, shaderLocation: 0 }] }] } })).constructor.name);
  )js",
          "GPURenderPipeline | GPUValidationError"}});
}

// Empty vertex buffer slots and colour attachments keep the places of the later ones.
TEST_F(KESTRINE_PIPELINE_TEST, SparseBuffersAndTargets) {
  // In the first case the fragment shader writes location 1 only, so the colour target has to stay
  // at index 1. Were the null dropped, the target would move to index 0, where no shader output
  // feeds it although its write mask is on, and validation would fail. The second case spells out
  // its descriptor instead of calling rp(), which would add a fragment stage.
  Check({
      {R"js(
        const module = wgsl(`
          struct Out { @builtin(position) p: vec4f };
          @vertex fn main(@location(0) a: f32, @location(1) b: vec2f) -> Out {
            return Out(vec4f(a, b, 1.0));
          }`);
        const two = wgsl(`
          @fragment fn main() -> @location(1) vec4f { return vec4f(0.5); }`);
        return scoped(() => device.createRenderPipeline({
          layout: 'auto',
          vertex: { module, buffers: [
            { arrayStride: 4, attributes: [{ format: 'float32', offset: 0, shaderLocation: 0 }] },
            null,
            { arrayStride: 8, stepMode: 'instance',
              attributes: [{ format: 'float32x2', offset: 0, shaderLocation: 1 }] }] },
          fragment: { module: two, targets: [null, target()] },
        }).constructor.name);
      )js",
       "GPURenderPipeline | none"},
      // Without a fragment stage: depth only.
      {"return scoped(() => device.createRenderPipeline({ layout: 'auto', vertex: { module: vs "
       "}, depthStencil: { format: 'depth32float', depthWriteEnabled: true, depthCompare: "
       "'less' } }).constructor.name);",
       "GPURenderPipeline | none"},
  });
}

// These cases return the pipeline's label rather than its class name. No label is given, so a
// success reads " | none": an empty label, the separator and no scope error. An exception would
// put "threw ..." in front of the separator, so a conversion error can't pass for a validation
// error.
TEST_F(KESTRINE_PIPELINE_TEST, PrimitiveAndMultisampleVariants) {
  // The first result has seven entries, six primitive states and then the multisample one, and
  // joining them with ', ' leaves two spaces after each comma. Alpha to coverage is set together
  // with a count of 4 because it is invalid on a single-sampled pipeline. In the first refused
  // case the topology is left out and defaults to 'triangle-list', which is not a strip, so the
  // index format alone causes the error.
  Check({
      {R"js(
        const variants = [
          { topology: 'point-list' }, { topology: 'line-list' },
          { topology: 'line-strip', stripIndexFormat: 'uint16' },
          { topology: 'triangle-strip', stripIndexFormat: 'uint32' },
          { cullMode: 'front', frontFace: 'cw' }, { cullMode: 'back' },
        ];
        const made = [];
        for (const primitive of variants) {
          made.push(await scoped(() => device.createRenderPipeline(rp({ primitive })).label));
        }
        made.push(await scoped(() => device.createRenderPipeline(rp({
          multisample: { count: 4, mask: 0xFFFFFFFF, alphaToCoverageEnabled: true } })).label));
        return made.join(', ');
      )js",
       " | none,  | none,  | none,  | none,  | none,  | none,  | none"},
      // A strip index format belongs to strip topologies only; 3 samples do not exist.
      {"return scoped(() => device.createRenderPipeline(rp({ primitive: { stripIndexFormat: "
       "'uint16' } })).label);",
       " | GPUValidationError"},
      {"return scoped(() => device.createRenderPipeline(rp({ multisample: { count: 3 } }))"
       ".label);",
       " | GPUValidationError"},
  });
}

// The accepted combinations run in one script that reports only the failures, each with its blend
// state as JSON, and the refused ones get a case each. Every refused descriptor departs from a
// valid one in a single respect, so the error can be traced to that setting.
TEST_F(KESTRINE_PIPELINE_TEST, BlendingVariants) {
  // The count follows from the lists: one initial entry, 13 factors times 3 operations make 39,
  // and min and max add 2, so 42 blends; with three write masks each that is 126. Adding one
  // factor would add 3 blends and 9 pipelines, and the expected text must change with it. The
  // masks stand for no channel, red and blue (0x5), and all four (0xF); 0x10 in a later case is
  // the first bit beyond them. The alpha component uses the loop's factor as its destination, so
  // each factor is tried on both sides.
  Check({
      {R"js(
        const factors = ['zero', 'one', 'src', 'one-minus-src', 'src-alpha',
                         'one-minus-src-alpha', 'dst', 'one-minus-dst', 'dst-alpha',
                         'one-minus-dst-alpha', 'src-alpha-saturated', 'constant',
                         'one-minus-constant'];
        const blends = [{}];
        for (const srcFactor of factors) {
          for (const operation of ['add', 'subtract', 'reverse-subtract']) {
            blends.push({ color: { srcFactor, dstFactor: 'one-minus-src-alpha', operation },
                          alpha: { srcFactor: 'one', dstFactor: srcFactor, operation } });
          }
        }
        for (const operation of ['min', 'max']) {
          const one = { operation, srcFactor: 'one', dstFactor: 'one' };
          blends.push({ color: one, alpha: one });
        }
        const failed = [];
        for (const blend of blends) {
          for (const writeMask of [0, 0x5, 0xF]) {
            const outcome = await scoped(() => device.createRenderPipeline(rp({
              fragment: { module: fs, targets: [target({ blend, writeMask })] } })).label);
            if (outcome !== ' | none') failed.push(JSON.stringify(blend) + outcome);
          }
        }
        return failed.join('; ') || `${blends.length * 3} pipelines`;
      )js",
       "126 pipelines"},
      // min and max take the factor "one" only (the defaults are "one" and "zero"); a write
      // mask past ALL and dual-source factors without the feature are refused by the
      // implementation.
      {"return scoped(() => device.createRenderPipeline(rp({ fragment: { module: fs, targets: "
       "[target({ blend: { color: { operation: 'max' }, alpha: {} } })] } })).label);",
       " | GPUValidationError"},
      {"return scoped(() => device.createRenderPipeline(rp({ fragment: { module: fs, targets: "
       "[target({ blend: { color: { operation: 'min', srcFactor: 'src-alpha' }, alpha: {} } "
       "})] } })).label);",
       " | GPUValidationError"},
      {"return scoped(() => device.createRenderPipeline(rp({ fragment: { module: fs, targets: "
       "[target({ writeMask: 0x10 })] } })).label);",
       " | GPUValidationError"},
      {"return scoped(() => device.createRenderPipeline(rp({ fragment: { module: fs, targets: "
       "[target({ blend: { color: { srcFactor: 'src1' }, alpha: {} } })] } })).label);",
       " | GPUValidationError"},
      // A colour target of a depth format.
      {"return scoped(() => device.createRenderPipeline(rp({ fragment: { module: fs, targets: "
       "[{ format: 'depth32float' }] } })).label);",
       " | GPUValidationError"},
  });
}

TEST_F(KESTRINE_PIPELINE_TEST, DepthStencilVariants) {
  // The five variants cover depth alone, depth with stencil, and stencil alone. 'stencil8' may
  // leave out depthWriteEnabled and depthCompare because it has no depth aspect to apply them to,
  // unlike 'depth24plus' in the refused case. The bias values rely on the default triangle
  // topology, since WebGPU refuses a nonzero depth bias for points and lines. In stencilBack the
  // later keys win over the spread: it keeps failOp and depthFailOp from `face` and replaces
  // compare and passOp. The last case gives both depth fields, so only its colour format can be at
  // fault.
  Check({
      {R"js(
        const face = { compare: 'less', failOp: 'invert', depthFailOp: 'decrement-wrap',
                       passOp: 'increment-clamp' };
        const variants = [
          { format: 'depth16unorm', depthWriteEnabled: true, depthCompare: 'less' },
          { format: 'depth24plus', depthWriteEnabled: false, depthCompare: 'greater-equal' },
          { format: 'depth32float', depthWriteEnabled: true, depthCompare: 'always',
            depthBias: 2, depthBiasSlopeScale: 1.5, depthBiasClamp: 0.5 },
          { format: 'depth24plus-stencil8', depthWriteEnabled: true, depthCompare: 'equal',
            stencilFront: face, stencilBack: { ...face, compare: 'never', passOp: 'zero' },
            stencilReadMask: 0x0F, stencilWriteMask: 0xF0 },
          { format: 'stencil8', stencilFront: { compare: 'not-equal', passOp: 'replace' } },
        ];
        const made = [];
        for (const depthStencil of variants) {
          made.push(await scoped(() => device.createRenderPipeline(rp({ depthStencil })).label));
        }
        return made.join(', ');
      )js",
       " | none,  | none,  | none,  | none,  | none"},
      // A depth format needs depthWriteEnabled and depthCompare: omitted they stay absent
      // (not false and "always"), which the implementation refuses.
      {"return scoped(() => device.createRenderPipeline(rp({ depthStencil: { format: "
       "'depth24plus' } })).label);",
       " | GPUValidationError"},
      {"return scoped(() => device.createRenderPipeline(rp({ depthStencil: { format: "
       "'rgba8unorm', depthWriteEnabled: false, depthCompare: 'always' } })).label);",
       " | GPUValidationError"},
  });
}

TEST_F(KESTRINE_PIPELINE_TEST, StagesEntryPointsAndConstants) {
  // The calls in each list differ by one thing. For the entry points that is 'b', no name, and
  // 'c', which the module does not contain. For the compute constants, x has no default and y
  // defaults to 1u: giving both works, leaving out x fails, and the third call gives x so that
  // only the undeclared z can cause the error. In the render case each module declares just its
  // own constant, again without a default, so the pipeline is valid only if depth reaches the
  // vertex stage and red the fragment stage; swapped or merged maps would be refused.
  Check({
      // Two vertex entry points: the name picks one; without a name the choice is ambiguous.
      {R"js(
        const two = wgsl(`
          @vertex fn a() -> @builtin(position) vec4f { return vec4f(0.0); }
          @vertex fn b() -> @builtin(position) vec4f { return vec4f(1.0); }`);
        return [
          await scoped(() => device.createRenderPipeline(rp({
              vertex: { module: two, entryPoint: 'b' } })).label),
          await scoped(() => device.createRenderPipeline(rp({ vertex: { module: two } })).label),
          await scoped(() => device.createRenderPipeline(rp({
              vertex: { module: two, entryPoint: 'c' } })).label),
        ].join(', ');
      )js",
       " | none,  | GPUValidationError,  | GPUValidationError"},
      // Overridable constants keep their names; both reach the implementation, and a name the
      // shader does not declare is refused.
      {R"js(
        const module = wgsl(`
          override x: f32;
          override y: u32 = 1u;
          @group(0) @binding(0) var<storage, read_write> out: array<f32>;
          @compute @workgroup_size(1) fn main() { out[y] = x; }`);
        return [
          await scoped(() => device.createComputePipeline({ layout: 'auto',
              compute: { module, constants: { x: 2.5, y: 3 } } }).label),
          await scoped(() => device.createComputePipeline({ layout: 'auto',
              compute: { module, constants: { y: 3 } } }).label),
          await scoped(() => device.createComputePipeline({ layout: 'auto',
              compute: { module, constants: { x: 1, z: 0 } } }).label),
        ].join(', ');
      )js",
       " | none,  | GPUValidationError,  | GPUValidationError"},
      {R"js(
        const vertex = wgsl(`
          override depth: f32;
          @vertex fn main() -> @builtin(position) vec4f { return vec4f(0.0, 0.0, depth, 1.0); }`);
        const fragment = wgsl(`
          override red: f32;
          @fragment fn main() -> @location(0) vec4f { return vec4f(red, 0.0, 0.0, 1.0); }`);
        return scoped(() => device.createRenderPipeline({ layout: 'auto',
            vertex: { module: vertex, constants: { depth: 0.5 } },
            fragment: { module: fragment, constants: { red: 1 }, targets: [target()] } }).label);
      )js",
       " | none"},
  });
}

TEST_F(KESTRINE_PIPELINE_TEST, ExplicitAndAutoLayouts) {
  // cp({ layout }) replaces 'auto' because the spread comes last in the helper. The explicit
  // layout must match `cs` exactly: group 0, binding 0, a writable storage buffer visible to
  // compute. In the last case the shader uses only group 1, binding 2, with a 16-byte vec4f that
  // the buffer just fits. Group 0 lies below the highest group in use and still gets a layout, an
  // empty one, so a bind group without entries is valid for it. getBindGroupLayout is called
  // inside the scope, so an error from it would show in the result as well.
  Check({
      {R"js(
        const bgl = device.createBindGroupLayout({ entries: [
          { binding: 0, visibility: GPUShaderStage.COMPUTE, buffer: { type: 'storage' } }] });
        const layout = device.createPipelineLayout({ bindGroupLayouts: [bgl] });
        return scoped(() => device.createComputePipeline(cp({ layout })).constructor.name);
      )js",
       "GPUComputePipeline | none"},
      // An explicit layout without the shader's binding.
      {"const layout = device.createPipelineLayout({ bindGroupLayouts: [] });"
       "return scoped(() => device.createComputePipeline(cp({ layout })).label);",
       " | GPUValidationError"},
      // The layouts an "auto" pipeline derived describe its shader's bindings: a bind group
      // made with one fits them, and one that lacks a binding does not.
      {R"js(
        const pipeline = device.createComputePipeline(cp({}));
        const buffer = device.createBuffer({ size: 16, usage: GPUBufferUsage.STORAGE });
        return [
          await scoped(() => device.createBindGroup({ layout: pipeline.getBindGroupLayout(0),
              entries: [{ binding: 0, resource: { buffer } }] }).constructor.name),
          await scoped(() => device.createBindGroup({ layout: pipeline.getBindGroupLayout(0),
              entries: [] }).constructor.name),
        ].join(', ');
      )js",
       "GPUBindGroup | none, GPUBindGroup | GPUValidationError"},
      {R"js(
        const module = wgsl(`
          @group(1) @binding(2) var<uniform> offset: vec4f;
          @vertex fn main() -> @builtin(position) vec4f { return offset; }`);
        const pipeline = device.createRenderPipeline(rp({ vertex: { module } }));
        const buffer = device.createBuffer({ size: 16, usage: GPUBufferUsage.UNIFORM });
        return [
          await scoped(() => device.createBindGroup({ layout: pipeline.getBindGroupLayout(1),
              entries: [{ binding: 2, resource: { buffer } }] }).constructor.name),
          await scoped(() => device.createBindGroup({ layout: pipeline.getBindGroupLayout(0),
              entries: [] }).constructor.name),
        ].join(', ');
      )js",
       "GPUBindGroup | none, GPUBindGroup | none"},
  });
}

// A new object on every call, also for an index the implementation refuses (past the device's
// maxBindGroups, 4); the index converts as an unsigned long without [EnforceRange].
TEST_F(KESTRINE_PIPELINE_TEST, GetBindGroupLayout) {
  // The conversion drops the fraction and wraps modulo 2^32, and values that are not finite become
  // 0. So undefined, NaN, -0 and Infinity give 0, 1.9 and 2^32 + 1 give 1, and '2' gives 2: these
  // seven and the call without an argument make the eight "none" entries. -1 wraps to 4294967295,
  // while 4, 4.5 and 2^32 + 4 all give 4, hence the four errors. A BigInt or a Symbol has no
  // number conversion and throws before any index exists. The last two cases borrow the method
  // across classes: equal names don't make the receivers interchangeable.
  Check({
      {R"js(
        const p = device.createRenderPipeline(rp({}));
        const a = p.getBindGroupLayout(0);
        return [a === p.getBindGroupLayout(0), a instanceof GPUBindGroupLayout, a.label].join();
      )js",
       "false,true,"},
      {R"js(
        const c = device.createComputePipeline(cp({}));
        const r = device.createRenderPipeline(rp({}));
        const outcomes = [];
        for (const index of [undefined, 1.9, 2 ** 32 + 1, NaN, '2', -0, Infinity]) {
          outcomes.push(await scoped(() => c.getBindGroupLayout(index).constructor.name));
        }
        outcomes.push(await scoped(() => r.getBindGroupLayout().constructor.name));
        for (const index of [-1, 4, 4.5, 2 ** 32 + 4]) {
          outcomes.push(await scoped(() => r.getBindGroupLayout(index).constructor.name));
        }
        return outcomes.join('; ');
      )js",
       "GPUBindGroupLayout | none; GPUBindGroupLayout | none; GPUBindGroupLayout | none; "
       "GPUBindGroupLayout | none; GPUBindGroupLayout | none; GPUBindGroupLayout | none; "
       "GPUBindGroupLayout | none; GPUBindGroupLayout | none; "
       "GPUBindGroupLayout | GPUValidationError; GPUBindGroupLayout | GPUValidationError; "
       "GPUBindGroupLayout | GPUValidationError; GPUBindGroupLayout | GPUValidationError"},
      {"device.createRenderPipeline(rp({})).getBindGroupLayout(1n);",
       "threw TypeError: Failed to execute 'call' on 'GPURenderPipeline': Argument 0 can not "
       "be converted to a unsigned long"},
      {"device.createComputePipeline(cp({})).getBindGroupLayout(Symbol());",
       "threw TypeError: Failed to execute 'call' on 'GPUComputePipeline': Argument 0 can not "
       "be converted to a unsigned long"},
      {"GPURenderPipeline.prototype.getBindGroupLayout.call(device.createComputePipeline(cp("
       "{})), 0);",
       "threw TypeError: expected GPURenderPipeline"},
      {"GPUComputePipeline.prototype.getBindGroupLayout.call(device.createRenderPipeline(rp("
       "{})), 0);",
       "threw TypeError: expected GPUComputePipeline"},
  });
}

TEST_F(KESTRINE_PIPELINE_TEST, ClassesAndLabels) {
  // Assigning to label neither throws nor changes the value, which is why the cases read it back
  // after the assignment. A synchronous creation checks the argument count before it converts
  // anything, so a missing descriptor is reported as "1 argument required". With a descriptor
  // present the message names the failing member from the inside out and counts arguments from 0;
  // the asynchronous methods differ in both points.
  Check({
      {"new GPURenderPipeline();", "threw TypeError: Illegal constructor"},
      {"new GPUComputePipeline();", "threw TypeError: Illegal constructor"},
      {"const p = device.createRenderPipeline(rp({ label: 'x' })); p.label = 'y'; "
       "return p.label;",
       "x"},
      {"const p = device.createComputePipeline(cp({ label: 'k' })); p.label = 'z'; "
       "return [p.label, device.createComputePipeline(cp({})).label === ''].join();",
       "k,true"},
      {"device.createRenderPipeline();",
       "threw TypeError: Failed to execute 'call' on 'GPUDevice': 1 argument required, but "
       "only 0 present"},
      {"device.createComputePipeline();",
       "threw TypeError: Failed to execute 'call' on 'GPUDevice': 1 argument required, but "
       "only 0 present"},
      {"device.createRenderPipeline({ layout: 'auto', vertex: {} });",
       "threw TypeError: Failed to execute 'call' on 'GPUDevice': 'module' of "
       "'GPUVertexState' ('vertex' of 'GPURenderPipelineDescriptor' (Argument 0)) can not be "
       "converted to a GPUShaderModule"},
  });
}

// A failed synchronous creation still gives a pipeline; its error reaches an open scope, or,
// without one, "uncapturederror".
TEST_F(KESTRINE_PIPELINE_TEST, SynchronousErrorsGoToTheDevice) {
  // Run is called directly because Check would fail on the very errors this test wants. Both
  // creations are made outside any scope, the first with an invalid sample count and the second
  // with an entry point that `cs` lacks, and both class names must still come back.
  EXPECT_EQ(Run(R"js(
    const r = device.createRenderPipeline(rp({ multisample: { count: 3 } }));
    const c = device.createComputePipeline(cp({ compute: { module: cs, entryPoint: 'nope' } }));
    return [r.constructor.name, c.constructor.name].join();
  )js"),
            "GPURenderPipeline,GPUComputePipeline");
  // The list is read in a second script, after the creating one has returned, since the errors
  // arrive as events. The length is compared too, because every() is true for an empty list: 2
  // means one error for each failed creation, neither lost nor doubled.
  EXPECT_EQ(Run("return [uncaptured.length, uncaptured.every((u) => "
                "u.startsWith('GPUValidationError: '))].join();"),
            "2,true");
}

TEST_F(KESTRINE_PIPELINE_TEST, AsyncCreationResolves) {
  // In the second case both promises are settled when then() and catch() are called, so their
  // reactions are queued at once, and the continuation of `await null` is queued third. When it
  // runs, both names are in the list in call order. A promise settled later, from a task or a
  // callback, would leave its name out of the result.
  Check({
      {R"js(
        const [r, c] = await Promise.all([
          device.createRenderPipelineAsync(rp({ label: 'ra' })),
          device.createComputePipelineAsync(cp({ label: 'ca' })),
        ]);
        return scoped(() => [r.constructor.name, r.label, c.constructor.name, c.label,
            r.getBindGroupLayout(0).constructor.name].join());
      )js",
       "GPURenderPipeline,ra,GPUComputePipeline,ca,GPUBindGroupLayout | none"},
      // Settled before the method returns: a reaction added at once runs at the next
      // microtask checkpoint, ahead of a continuation queued after it.
      {R"js(
        let seen = [];
        device.createComputePipelineAsync(cp({})).then(() => seen.push('compute'));
        device.createRenderPipelineAsync(rp({ multisample: { count: 3 } }))
            .catch(() => seen.push('render'));
        await null;
        return seen.join();
      )js",
       "compute,render"},
  });
}

// A creation failure rejects with a GPUPipelineError and reaches neither the error scopes nor
// "uncapturederror".
TEST_F(KESTRINE_PIPELINE_TEST, AsyncCreationRejects) {
  // scoped() awaits the inner function before it pops the scope, so the scope stays open until the
  // promise has settled. The inner catch takes the rejection, and "none" then shows that the same
  // failure was not reported to the scope as well; the last step of Check covers the uncaptured
  // list. The failures come from 3 samples and from a vertex module used as a compute stage. The
  // implementation words the message, so only its being non-empty is compared.
  Check({
      {R"js(
        return scoped(async () => {
          try {
            await device.createRenderPipelineAsync(rp({ multisample: { count: 3 } }));
            return 'resolved';
          } catch (e) {
            return [e.constructor.name, e.name, e.reason, e.message.length > 0].join();
          }
        });
      )js",
       "GPUPipelineError,GPUPipelineError,validation,true | none"},
      {R"js(
        return scoped(async () => {
          try {
            await device.createComputePipelineAsync(cp({ compute: { module: vs } }));
            return 'resolved';
          } catch (e) {
            return [e.constructor.name, e.reason].join();
          }
        });
      )js",
       "GPUPipelineError,validation | none"},
  });
}

// Conversion errors and a wrong receiver reject the promise instead of throwing; the descriptor
// is "Argument 1".
TEST_F(KESTRINE_PIPELINE_TEST, AsyncConversionErrorsReject) {
  // The prefix is a plain pointer, so each use wraps it in std::string before joining; adding two
  // character pointers would not compile. Results for the wrong receiver and the throwing getter
  // do without it, since those messages don't come from argument conversion.
  constexpr const char* kPrefix = "threw TypeError: Failed to execute 'call' on 'GPUDevice': ";
  // A missing argument is not counted here but converted as undefined, which acts as an empty
  // dictionary, so the error names the first required member, 'layout'. A missing 'compute' is
  // treated likewise and fails on its own 'module'. The nested message reads outwards from the bad
  // value: format, attribute index 0, buffer index 0, vertex, argument. An exception thrown by the
  // script's own getter passes through with its class and text unchanged.
  Check({
      {"const p = device.createRenderPipelineAsync(); "
       "return p instanceof Promise ? await p : 'not a promise';",
       std::string(kPrefix) +
           "Argument 1 can not be converted to 'GPURenderPipelineDescriptor' because 'layout' "
           "is required in 'GPURenderPipelineDescriptor'"},
      {"return await device.createRenderPipelineAsync({ layout: 'auto', vertex: { module: vs, "
       "buffers: [{ arrayStride: 4, attributes: [{ format: 'float33', offset: 0, "
       "shaderLocation: 0 }] }] } });",
       std::string(kPrefix) +
           "'format' of 'GPUVertexAttribute' ('attributes' of 'GPUVertexBufferLayout' "
           "('buffers' of 'GPUVertexState' ('vertex' of 'GPURenderPipelineDescriptor' "
           "(Argument 1)), index 0), index 0) can not be converted to 'GPUVertexFormat' "
           "because 'float33' is not a valid enum value"},
      {"return await device.createComputePipelineAsync({ layout: 'auto' });",
       std::string(kPrefix) +
           "'compute' of 'GPUComputePipelineDescriptor' (Argument 1) can not be converted to "
           "'GPUProgrammableStage' because 'module' is required in 'GPUProgrammableStage'"},
      {"return await GPUDevice.prototype.createComputePipelineAsync.call({}, cp({}));",
       "threw TypeError: expected GPUDevice"},
      // A getter that throws rejects with its own exception.
      {"return await device.createRenderPipelineAsync({ get layout() { throw new "
       "RangeError('mine'); } });",
       "threw RangeError: mine"},
  });
}

// Pipelines and the layouts they hand out are released once their objects are collected; the
// device goes on working.
TEST_F(KESTRINE_PIPELINE_TEST, ReleasedUnderCollection) {
  // The loop makes 40 pipelines and 40 layouts and keeps none of them, so all can be collected,
  // while `kept` stays reachable through globalThis. The check is fatal because the script after
  // the collection depends on `kept`.
  ASSERT_EQ(Run(R"js(
    for (let i = 0; i < 20; ++i) {
      device.createRenderPipeline(rp({})).getBindGroupLayout(0);
      device.createComputePipeline(cp({})).getBindGroupLayout(0);
    }
    globalThis.kept = device.createComputePipeline(cp({ label: 'kept' }));
    return 'made';
  )js"),
            "made");
  CollectGarbage();
  CollectGarbage();
  // The surviving pipeline must still give its label and a fresh layout, and the device must still
  // create a new one, so releasing the collected objects may not touch anything these share.
  // Running it in a scope and through Check also catches an error raised along the way.
  Check(
      {{"return scoped(() => [kept.label, kept.getBindGroupLayout(0).constructor.name,"
        "device.createRenderPipeline(rp({})).constructor.name].join());",
        "kept,GPUBindGroupLayout,GPURenderPipeline | none"}});
}

}  // namespace
}  // namespace kestrine
