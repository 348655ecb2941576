// The render and compute pipeline descriptors converted from script: every member's default,
// wrong types, enumeration values and their messages, read order and contexts. A probe device
// converts its argument with the real converter and shows the record as JSON.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "kestrine/class_table.h"
#include "kestrine/glue.h"
#include "kestrine/kestrine_test_support.h"
#include "kestrine/pipeline_descriptor.h"
#include "kestrine/pipelines_gen.h"
#include "kestrine/shader_module.h"
#include "kestrine/test_classes.h"

namespace kestrine {
namespace {

using nlohmann::ordered_json;
using testing::ProbeDevice;

// ---- The records as JSON -------------------------------------------------------------------

template <typename E>
ordered_json Name(E value) {
  // The name goes through std::string so that the JSON value owns its text. Enumerations appear by
  // their script names, so the expected strings read like what the script passed in.
  return std::string(NameOf(value));
}

// Turns an optional into its shown value or the string "absent", which keeps a member left out
// apart from one that holds a default. `show` gives an ordered_json so that both arms of the
// conditional have one type. A script string 'absent' would look the same as a missing one.
template <typename T, typename F>
ordered_json Maybe(const std::optional<T>& value, F&& show) {
  return value ? show(*value) : ordered_json("absent");
}

ordered_json Constants(const Record<double>& constants) {
  // object() and not a default-made value, so an empty record prints as {} and not as null.
  ordered_json out = ordered_json::object();
  // ordered_json keeps insertion order, so names are not sorted on the way out. For { b: 2, a: 1,
  // 0: 3 } the VertexState test sees 0, b, a: JavaScript lists integer keys first and the others
  // as they were added.
  for (const auto& [name, value] : constants) out[name] = value;
  return out;
}

// Shows the class of the referenced object and not which object it is, so the tests can tell a
// GPUPipelineLayout from a GPUShaderModule but not one module from another. The reference must be
// set, as it is dereferenced here.
ordered_json Ref(ObjectRef ref) { return std::string(InfoOf(ref->class_id()).name); }

ordered_json Layout(const LayoutChoice& layout) {
  // is_auto() is asked first because Ref needs a reference that is set. An automatic layout prints
  // as the word the script uses for it.
  return layout.is_auto() ? ordered_json("auto") : Ref(layout.layout);
}

ordered_json EntryPoint(const std::optional<std::string>& entry_point) {
  // A script that passes null gets the string "null" here, while one that passes nothing gets
  // "absent".
  return Maybe(entry_point, [](const std::string& v) { return ordered_json(v); });
}

ordered_json Json(const GPUVertexAttribute& v) {
  // The Json overloads, Render and Compute write their keys in code-point order by hand. dump()
  // prints keys in the order they were inserted, so moving one changes texts that the tests
  // compare whole.
  return {{"format", Name(v.format)}, {"offset", v.offset}, {"shaderLocation", v.shaderLocation}};
}

ordered_json Json(const GPUVertexBufferLayout& v) {
  // array() makes an empty list print as [], where a default-made value would print as null.
  ordered_json attributes = ordered_json::array();
  for (const auto& a : v.attributes) attributes.push_back(Json(a));
  return {
      {"arrayStride", v.arrayStride}, {"attributes", attributes}, {"stepMode", Name(v.stepMode)}};
}

ordered_json Json(const GPUVertexState& v) {
  ordered_json buffers = ordered_json::array();
  for (const auto& b : v.buffers) {
    // An empty slot is printed too, so positions in the output match positions in the script's
    // list.
    buffers.push_back(Maybe(b, [](const GPUVertexBufferLayout& l) { return Json(l); }));
  }
  return {{"buffers", buffers},
          {"constants", Constants(v.constants)},
          {"entryPoint", EntryPoint(v.entryPoint)},
          {"module", Ref(v.module)}};
}

ordered_json Json(const GPUPrimitiveState& v) {
  // stripIndexFormat is the one member here that can be absent, so it goes through Maybe; the four
  // others print whatever the converter filled in.
  return {{"cullMode", Name(v.cullMode)},
          {"frontFace", Name(v.frontFace)},
          {"stripIndexFormat", Maybe(v.stripIndexFormat, [](GPUIndexFormat f) { return Name(f); })},
          {"topology", Name(v.topology)},
          {"unclippedDepth", v.unclippedDepth}};
}

ordered_json Json(const GPUMultisampleState& v) {
  return {
      {"alphaToCoverageEnabled", v.alphaToCoverageEnabled}, {"count", v.count}, {"mask", v.mask}};
}

ordered_json Json(const GPUStencilFaceState& v) {
  return {{"compare", Name(v.compare)},
          {"depthFailOp", Name(v.depthFailOp)},
          {"failOp", Name(v.failOp)},
          {"passOp", Name(v.passOp)}};
}

ordered_json Json(const GPUDepthStencilState& v) {
  // depthCompare and depthWriteEnabled can be absent, so the flag has three outcomes: absent, true
  // and false. The two faces are plain members and print in full even when the script left them
  // out.
  return {{"depthBias", v.depthBias},
          {"depthBiasClamp", v.depthBiasClamp},
          {"depthBiasSlopeScale", v.depthBiasSlopeScale},
          {"depthCompare", Maybe(v.depthCompare, [](GPUCompareFunction f) { return Name(f); })},
          {"depthWriteEnabled", Maybe(v.depthWriteEnabled, [](bool b) { return ordered_json(b); })},
          {"format", Name(v.format)},
          {"stencilBack", Json(v.stencilBack)},
          {"stencilFront", Json(v.stencilFront)},
          {"stencilReadMask", v.stencilReadMask},
          {"stencilWriteMask", v.stencilWriteMask}};
}

ordered_json Json(const GPUBlendComponent& v) {
  return {{"dstFactor", Name(v.dstFactor)},
          {"operation", Name(v.operation)},
          {"srcFactor", Name(v.srcFactor)}};
}

ordered_json Json(const GPUColorTargetState& v) {
  return {{"blend", Maybe(v.blend,
                          [](const GPUBlendState& b) {
                            // The type is written out because a lambda cannot deduce its return
                            // type from a bare braced list.
                            return ordered_json{{"alpha", Json(b.alpha)}, {"color", Json(b.color)}};
                          })},
          {"format", Name(v.format)},
          {"writeMask", v.writeMask}};
}

ordered_json Json(const GPUFragmentState& v) {
  ordered_json targets = ordered_json::array();
  for (const auto& t : v.targets) {
    // As with vertex buffers, an absent target keeps its place, which a path such as
    // 'fragment.targets.0' relies on.
    targets.push_back(Maybe(t, [](const GPUColorTargetState& s) { return Json(s); }));
  }
  return {{"constants", Constants(v.constants)},
          {"entryPoint", EntryPoint(v.entryPoint)},
          {"module", Ref(v.module)},
          {"targets", targets}};
}

std::string Render(Call& /*call*/, ProbeDevice& /*device*/, GPURenderPipelineDescriptor v) {
  // Runs once the converter has filled `v`; a conversion error reaches the script without this
  // body being entered. The call and the device play no part. The result is the record as one line
  // of JSON text, which the setup's `part` helper parses again.
  ordered_json out{
      {"depthStencil",
       Maybe(v.depthStencil, [](const GPUDepthStencilState& s) { return Json(s); })},
      {"fragment", Maybe(v.fragment, [](const GPUFragmentState& s) { return Json(s); })},
      {"label", v.label},
      {"layout", Layout(v.layout)},
      {"multisample", Json(v.multisample)},
      {"primitive", Json(v.primitive)},
      {"vertex", Json(v.vertex)}};
  return out.dump();
}

std::string Compute(Call& /*call*/, ProbeDevice& /*device*/, GPUComputePipelineDescriptor v) {
  // The stage is nested under "compute" as in the script's descriptor, while CoreCompute puts its
  // members at the top level.
  ordered_json out{{"compute",
                    {{"constants", Constants(v.compute.constants)},
                     {"entryPoint", EntryPoint(v.compute.entryPoint)},
                     {"module", Ref(v.compute.module)}}},
                   {"label", v.label},
                   {"layout", Layout(v.layout)}};
  return out.dump();
}

// ---- The implementation's descriptors as JSON ------------------------------------------------

ordered_json Text(WGPUStringView view) {
  // A view without data becomes JSON null, and one with data and length 0 becomes "".
  // CoreComputeDescriptor depends on the difference: an entry point left out against one given as
  // ''.
  if (view.data == nullptr) return nullptr;
  // WGPU_STRLEN in the length field says that the text ends at a NUL, so the length is measured;
  // another value is taken as the byte count.
  return std::string(view.data, view.length == WGPU_STRLEN ? std::strlen(view.data) : view.length);
}

ordered_json CoreConstants(size_t count, const WGPUConstantEntry* constants) {
  // Stays an empty object when `count` is 0, in which case `constants` is not read and may be
  // null. A key needs data, since get<std::string>() throws for the JSON null that Text gives
  // otherwise.
  ordered_json out = ordered_json::object();
  for (size_t i = 0; i < count; ++i)
    out[Text(constants[i].key).get<std::string>()] = constants[i].value;
  return out;
}

ordered_json CoreBlend(const WGPUBlendComponent& c) {
  // Enumerations stay numbers here, to be compared with the WGPU constants. ordered_json takes key
  // order into account when it compares objects, so an expected value must list operation,
  // srcFactor and dstFactor in this order to be equal.
  return {{"operation", c.operation}, {"srcFactor", c.srcFactor}, {"dstFactor", c.dstFactor}};
}

ordered_json CoreFace(const WGPUStencilFaceState& f) {
  // The order compare, failOp, depthFailOp, passOp is the one the expected faces in
  // CoreDescriptorOfEveryMember use. It differs from the code-point order that the record's faces
  // are printed in.
  return {{"compare", f.compare},
          {"failOp", f.failOp},
          {"depthFailOp", f.depthFailOp},
          {"passOp", f.passOp}};
}

std::string Core(Call& /*call*/, ProbeDevice& /*device*/, GPURenderPipelineDescriptor v) {
  // get() returns a reference, so `core` is a named local that stays alive until the JSON has been
  // built from it.
  const CoreRenderPipelineDescriptor core(v);
  const WGPURenderPipelineDescriptor& d = core.get();
  ordered_json buffers = ordered_json::array();
  // The loops go by the counts next to the pointers, so an empty list is not read through its
  // pointer.
  for (size_t i = 0; i < d.vertex.bufferCount; ++i) {
    const WGPUVertexBufferLayout& b = d.vertex.buffers[i];
    ordered_json attributes = ordered_json::array();
    for (size_t j = 0; j < b.attributeCount; ++j) {
      attributes.push_back({{"format", b.attributes[j].format},
                            {"offset", b.attributes[j].offset},
                            {"shaderLocation", b.attributes[j].shaderLocation}});
    }
    buffers.push_back(
        {{"stepMode", b.stepMode}, {"arrayStride", b.arrayStride}, {"attributes", attributes}});
  }
  // The layout is reduced to whether it is set, as the value of a pointer says nothing a test
  // could expect. depthStencil and fragment start as null so that both keys exist, and are
  // replaced below when the descriptor points at such a state.
  ordered_json out{{"label", Text(d.label)},
                   {"layout", d.layout != nullptr},
                   {"vertex",
                    {{"entryPoint", Text(d.vertex.entryPoint)},
                     {"constants", CoreConstants(d.vertex.constantCount, d.vertex.constants)},
                     {"buffers", buffers}}},
                   {"primitive",
                    {{"topology", d.primitive.topology},
                     {"stripIndexFormat", d.primitive.stripIndexFormat},
                     {"frontFace", d.primitive.frontFace},
                     {"cullMode", d.primitive.cullMode},
                     {"unclippedDepth", d.primitive.unclippedDepth}}},
                   {"multisample",
                    {{"count", d.multisample.count},
                     {"mask", d.multisample.mask},
                     {"alphaToCoverageEnabled", d.multisample.alphaToCoverageEnabled}}},
                   {"depthStencil", nullptr},
                   {"fragment", nullptr}};
  // A null pointer is how the C descriptor says that there is no such state; the null put in above
  // then stays.
  if (const WGPUDepthStencilState* ds = d.depthStencil) {
    out["depthStencil"] = {{"format", ds->format},
                           {"depthWriteEnabled", ds->depthWriteEnabled},
                           {"depthCompare", ds->depthCompare},
                           {"stencilFront", CoreFace(ds->stencilFront)},
                           {"stencilBack", CoreFace(ds->stencilBack)},
                           {"stencilReadMask", ds->stencilReadMask},
                           {"stencilWriteMask", ds->stencilWriteMask},
                           {"depthBias", ds->depthBias},
                           {"depthBiasSlopeScale", ds->depthBiasSlopeScale},
                           {"depthBiasClamp", ds->depthBiasClamp}};
  }
  if (const WGPUFragmentState* f = d.fragment) {
    ordered_json targets = ordered_json::array();
    for (size_t i = 0; i < f->targetCount; ++i) {
      const WGPUColorTargetState& t = f->targets[i];
      // Stays null for a target whose blend pointer is null, so a test can tell no blending from a
      // blend made of defaults.
      ordered_json blend = nullptr;
      if (t.blend != nullptr) {
        blend = {{"color", CoreBlend(t.blend->color)}, {"alpha", CoreBlend(t.blend->alpha)}};
      }
      // Pushed for unused slots as well, so an index in this list is the index of the target in
      // the script's list.
      targets.push_back({{"format", t.format}, {"blend", blend}, {"writeMask", t.writeMask}});
    }
    out["fragment"] = {{"entryPoint", Text(f->entryPoint)},
                       {"constants", CoreConstants(f->constantCount, f->constants)},
                       {"targets", targets}};
  }
  return out.dump();
}

std::string CoreCompute(Call& /*call*/, ProbeDevice& /*device*/, GPUComputePipelineDescriptor v) {
  // Takes the same path as Core: the script's object becomes the record, and the record becomes
  // the C descriptor. The stage's members sit at the top level of the JSON, so the expected values
  // for it are flat.
  const CoreComputePipelineDescriptor core(v);
  const WGPUComputePipelineDescriptor& d = core.get();
  ordered_json out{{"label", Text(d.label)},
                   {"layout", d.layout != nullptr},
                   {"entryPoint", Text(d.compute.entryPoint)},
                   {"constants", CoreConstants(d.compute.constantCount, d.compute.constants)}};
  return out.dump();
}

std::unique_ptr<shader::GPUShaderModule> NewModule(Call& /*call*/, ProbeDevice& /*device*/) {
  // The glue turns the returned owner into a script object, which is what lets `m` pass as
  // `module` in the descriptors. The module is given neither source nor device; for a conversion
  // its class is what counts.
  return std::make_unique<shader::GPUShaderModule>();
}

const ClassDef& PipelineProbeClass() {
  // The probe has the id of GPUDevice, so its errors say "on 'GPUDevice'", as kPrefix expects.
  // render and core share one converter, and so do compute and coreCompute; they differ in what
  // they show, the record itself or the C descriptor made from it.
  static const ClassDef kDef{
      ClassId::kGPUDevice,
      {
          Method<&Render, Arg<&ConvertGPURenderPipelineDescriptor>>("render"),
          Method<&Compute, Arg<&ConvertGPUComputePipelineDescriptor>>("compute"),
          Method<&Core, Arg<&ConvertGPURenderPipelineDescriptor>>("core"),
          Method<&CoreCompute, Arg<&ConvertGPUComputePipelineDescriptor>>("coreCompute"),
          Method<&NewModule>("module"),
      }};
  return kDef;
}

// ---- The fixture ---------------------------------------------------------------------------

constexpr std::string_view kPrefix = "TypeError: Failed to execute 'call' on 'GPUDevice': ";

// Gives each test its own runtime with the script helpers installed, a probe device in `dev` and
// one module in `m`. Check compares texts and serves for records and error messages; CoreOf
// returns the parsed C descriptor for checks member by member.
class PipelineConversionTest : public ::testing::Test {
 protected:
  // The spread in rp and cp is shallow: rp({ vertex: { ... } }) replaces the whole vertex member,
  // which is why scripts that give their own stage name `module: m` again. `part` steps through
  // lists as well, since 'targets.0' indexes an array by its key. It prints the value with
  // JSON.stringify, so a double dumped as 2.0 comes out as 2, and it runs inside `show`, so a
  // conversion error comes back as text.
  void SetUp() override {
    // Static, so the table is built once for the whole fixture and outlives the runtimes made from
    // it.
    static const ClassTable kTable = testing::ClassesWith({&PipelineProbeClass()});
    std::vector<zrt::Extension> extra;
    extra.push_back(testing::TestObjectsExtension());
    runtime_ = testing::MakeRuntime(kTable, std::move(extra));
    // `rp(extra)` and `cp(extra)`: the smallest valid descriptors with `extra` merged in;
    // `show(f)` gives f's result, or the error's class and message; `part(desc, path)` shows
    // one member of the converted render descriptor.
    ASSERT_EQ(testing::Eval(*runtime_, R"js(
      globalThis.dev = newDevice();
      globalThis.m = dev.module();
      globalThis.show = (f) => {
        try { return String(f()); } catch (e) { return `${e.constructor.name}: ${e.message}`; }
      };
      globalThis.rp = (extra) => ({ layout: 'auto', vertex: { module: m }, ...extra });
      globalThis.cp = (extra) => ({ layout: 'auto', compute: { module: m }, ...extra });
      globalThis.part = (desc, path) => show(() => {
        let value = JSON.parse(dev.render(desc));
        for (const key of path.split('.')) value = value[key];
        return JSON.stringify(value);
      });
      'ok'
    )js"),
              "ok");
  }

  // A script is evaluated as it stands and its result compared as text, so the cases go through
  // `show` or `part`, which both give strings.
  struct Case {
    const char* script;
    const char* shown;  // a result, or "!" and the error's text after the prefix
  };
  void Check(std::initializer_list<Case> cases) {
    // The check is EXPECT and not ASSERT, so a failing case does not hide the ones after it, and
    // the script is printed to tell which case failed.
    for (const Case& c : cases) {
      std::string expected = c.shown;
      // A leading '!' stands for kPrefix: "!Argument 0 can not" becomes "TypeError: Failed to
      // execute 'call' on 'GPUDevice': Argument 0 can not". An expected plain result must
      // therefore not begin with '!'.
      if (expected[0] == '!') expected = std::string(kPrefix) + expected.substr(1);
      EXPECT_EQ(testing::Eval(*runtime_, c.script), expected) << c.script;
    }
  }

  // The implementation's descriptor for the converted `descriptor` (a script expression).
  ordered_json CoreOf(std::string_view descriptor, std::string_view probe = "core") {
    // The call goes through `show`, so a failed conversion gives its error text and not a script
    // exception. `probe` names the method, and the descriptor has to fit it: "coreCompute" needs
    // one made with cp.
    const std::string shown = testing::Eval(
        *runtime_, "show(() => dev." + std::string(probe) + "(" + std::string(descriptor) + "))");
    // An error text is not JSON. With exceptions off the parser returns a discarded value for it,
    // and the check below then prints the text itself.
    ordered_json parsed = ordered_json::parse(shown, nullptr, /*allow_exceptions=*/false);
    // EXPECT because ASSERT works just in functions that return void, and this one returns a
    // value.
    EXPECT_FALSE(parsed.is_discarded()) << shown;
    return parsed;
  }

  // Made anew by SetUp for each test, so globals that one test leaves behind are not seen by the
  // next.
  std::unique_ptr<zrt::Runtime> runtime_;
};

// ---- Render pipeline descriptor ------------------------------------------------------------

TEST_F(PipelineConversionTest, SmallestRenderDescriptorTakesEveryDefault) {
  // The first case compares the whole record, so a changed default or an added member shows up
  // here. The mask 4294967295 is 0xFFFFFFFF, with all 32 bits set. Strings from `part` keep their
  // JSON quotes, which is why the label x is expected as "x" with the quotes. A null primitive
  // works because none of its members is required.
  Check({
      {"show(() => dev.render(rp({})))",
       R"({"depthStencil":"absent","fragment":"absent","label":"","layout":"auto",)"
       R"("multisample":{"alphaToCoverageEnabled":false,"count":1,"mask":4294967295},)"
       R"("primitive":{"cullMode":"none","frontFace":"ccw","stripIndexFormat":"absent",)"
       R"("topology":"triangle-list","unclippedDepth":false},)"
       R"("vertex":{"buffers":[],"constants":{},"entryPoint":"absent",)"
       R"("module":"GPUShaderModule"}})"},
      {"part(rp({ label: 'x', layout: newPipelineLayout() }), 'label')", R"("x")"},
      {"part(rp({ layout: newPipelineLayout() }), 'layout')", R"("GPUPipelineLayout")"},
      // Empty lists and maps stay empty; null members that are dictionaries are empty ones.
      {"part(rp({ vertex: { module: m, buffers: [], constants: {} } }), 'vertex.buffers')", "[]"},
      {"part(rp({ primitive: null, multisample: null }), 'multisample.count')", "1"},
  });
}

TEST_F(PipelineConversionTest, RenderDescriptorShapeErrors) {
  // An argument that is missing or null has no object to read, so the message names the first
  // required member in code-point order: layout comes before vertex. An object that lacks the
  // member is read, gives undefined, and fails with that member's own type message. For layout a
  // string is checked against the enumeration and an object against GPUPipelineLayout; undefined
  // gets the enumeration's message.
  Check({
      {"show(() => dev.render())",
       "!Argument 0 can not be converted to 'GPURenderPipelineDescriptor' because 'layout' is "
       "required in 'GPURenderPipelineDescriptor'"},
      {"show(() => dev.render(null))",
       "!Argument 0 can not be converted to 'GPURenderPipelineDescriptor' because 'layout' is "
       "required in 'GPURenderPipelineDescriptor'"},
      {"show(() => dev.render(5))", "!Argument 0 can not be converted to a dictionary"},
      {"show(() => dev.render({ vertex: { module: m } }))",
       "!'layout' of 'GPURenderPipelineDescriptor' (Argument 0) can not be converted to a enum"},
      {"show(() => dev.render({ layout: 'AUTO', vertex: { module: m } }))",
       "!'layout' of 'GPURenderPipelineDescriptor' (Argument 0) can not be converted to "
       "'GPUAutoLayoutMode' because 'AUTO' is not a valid enum value"},
      {"show(() => dev.render({ layout: newBindGroupLayout(), vertex: { module: m } }))",
       "!'layout' of 'GPURenderPipelineDescriptor' (Argument 0) can not be converted to a "
       "GPUPipelineLayout"},
      // A missing vertex state is one without object: its required member fails there.
      {"show(() => dev.render({ layout: 'auto' }))",
       "!'vertex' of 'GPURenderPipelineDescriptor' (Argument 0) can not be converted to "
       "'GPUVertexState' because 'module' is required in 'GPUVertexState'"},
      {"show(() => dev.render({ layout: 'auto', vertex: {} }))",
       "!'module' of 'GPUVertexState' ('vertex' of 'GPURenderPipelineDescriptor' (Argument 0)) "
       "can not be converted to a GPUShaderModule"},
      {"show(() => dev.render({ layout: 'auto', vertex: null }))",
       "!'vertex' of 'GPURenderPipelineDescriptor' (Argument 0) can not be converted to "
       "'GPUVertexState' because 'module' is required in 'GPUVertexState'"},
  });
}

TEST_F(PipelineConversionTest, VertexState) {
  // Contexts run from the inside out: a bad arrayStride names its own dictionary, then the list
  // member with its index, then the vertex state, then the argument. Numbers lose their fraction,
  // so offset 12.9 is stored as 12. The upper bound 9007199254740991 is 2^53 - 1, the largest safe
  // integer in JavaScript. A null entryPoint counts as given and becomes the text null. For a bad
  // constant the message names the map and not the key 'a'.
  Check({
      // A null or undefined buffer keeps its slot.
      {"part(rp({ vertex: { module: m, buffers: [null, { arrayStride: 8, attributes: [] }, "
       "undefined] } }), 'vertex.buffers')",
       R"(["absent",{"arrayStride":8,"attributes":[],"stepMode":"vertex"},"absent"])"},
      {"part(rp({ vertex: { module: m, buffers: [{ arrayStride: 12, stepMode: 'instance', "
       "attributes: [{ format: 'float32x3', offset: 0, shaderLocation: 2 }, { format: "
       "'unorm8x4-bgra', offset: 12.9, shaderLocation: 3 }] }] } }), 'vertex.buffers')",
       R"([{"arrayStride":12,"attributes":[{"format":"float32x3","offset":0,)"
       R"("shaderLocation":2},{"format":"unorm8x4-bgra","offset":12,"shaderLocation":3}],)"
       R"("stepMode":"instance"}])"},
      {"part(rp({ vertex: { module: m, entryPoint: null } }), 'vertex.entryPoint')", R"("null")"},
      {"part(rp({ vertex: { module: m, entryPoint: 'vs' } }), 'vertex.entryPoint')", R"("vs")"},
      {"part(rp({ vertex: { module: m, constants: { b: 2, a: 1, 0: 3 } } }), "
       "'vertex.constants')",
       R"({"0":3,"b":2,"a":1})"},
      {"show(() => dev.render(rp({ vertex: { module: m, constants: { a: NaN } } })))",
       "!'constants' of 'GPUVertexState' ('vertex' of 'GPURenderPipelineDescriptor' "
       "(Argument 0)) is not a finite number"},
      {"show(() => dev.render(rp({ vertex: { module: m, buffers: 5 } })))",
       "!'buffers' of 'GPUVertexState' ('vertex' of 'GPURenderPipelineDescriptor' "
       "(Argument 0)) can not be converted to a sequence"},
      {"show(() => dev.render(rp({ vertex: { module: m, buffers: [{ attributes: [] }] } })))",
       "!'arrayStride' of 'GPUVertexBufferLayout' ('buffers' of 'GPUVertexState' ('vertex' of "
       "'GPURenderPipelineDescriptor' (Argument 0)), index 0) is not a finite number"},
      {"show(() => dev.render(rp({ vertex: { module: m, buffers: [{ arrayStride: 4 }] } })))",
       "!'attributes' of 'GPUVertexBufferLayout' ('buffers' of 'GPUVertexState' ('vertex' of "
       "'GPURenderPipelineDescriptor' (Argument 0)), index 0) can not be converted to a "
       "sequence"},
      {"show(() => dev.render(rp({ vertex: { module: m, buffers: [{ arrayStride: -1, "
       "attributes: [] }] } })))",
       "!'arrayStride' of 'GPUVertexBufferLayout' ('buffers' of 'GPUVertexState' ('vertex' of "
       "'GPURenderPipelineDescriptor' (Argument 0)), index 0) is outside the accepted range "
       "of $0 to $9007199254740991, inclusive"},
      // A null attribute is a dictionary without object: its first required member fails.
      {"show(() => dev.render(rp({ vertex: { module: m, buffers: [{ arrayStride: 4, "
       "attributes: [null] }] } })))",
       "!'attributes' of 'GPUVertexBufferLayout' ('buffers' of 'GPUVertexState' ('vertex' of "
       "'GPURenderPipelineDescriptor' (Argument 0)), index 0), index 0 can not be converted "
       "to 'GPUVertexAttribute' because 'format' is required in 'GPUVertexAttribute'"},
      {"show(() => dev.render(rp({ vertex: { module: m, buffers: [{ arrayStride: 4, "
       "attributes: [{ format: 'float33', offset: 0, shaderLocation: 0 }] }] } })))",
       "!'format' of 'GPUVertexAttribute' ('attributes' of 'GPUVertexBufferLayout' ('buffers' "
       "of 'GPUVertexState' ('vertex' of 'GPURenderPipelineDescriptor' (Argument 0)), index "
       "0), index 0) can not be converted to 'GPUVertexFormat' because 'float33' is not a "
       "valid enum value"},
      {"show(() => dev.render(rp({ vertex: { module: m, buffers: [{ arrayStride: 4, "
       "attributes: [{ format: 'float32', offset: 0 }] }] } })))",
       "!'shaderLocation' of 'GPUVertexAttribute' ('attributes' of 'GPUVertexBufferLayout' "
       "('buffers' of 'GPUVertexState' ('vertex' of 'GPURenderPipelineDescriptor' (Argument "
       "0)), index 0), index 0) is not a finite number"},
      {"show(() => dev.render(rp({ vertex: { module: m, buffers: [{ arrayStride: 4, "
       "stepMode: 'Instance', attributes: [] }] } })))",
       "!'stepMode' of 'GPUVertexBufferLayout' ('buffers' of 'GPUVertexState' ('vertex' of "
       "'GPURenderPipelineDescriptor' (Argument 0)), index 0) can not be converted to "
       "'GPUVertexStepMode' because 'Instance' is not a valid enum value"},
  });
}

// Formats the binding does not have fail as unknown names, like misspellings.
TEST_F(PipelineConversionTest, VertexFormatNames) {
  // The names go one by one into a descriptor that is otherwise valid. 'Float32' differs from the
  // accepted 'float32' in case alone, so matching has to be case-sensitive.
  for (const char* format : {"uint8x3", "unorm16x3", "float64", "float64x4", "Float32"}) {
    std::string script = std::string(
                             "show(() => dev.render(rp({ vertex: { module: m, buffers: "
                             "[{ arrayStride: 4, attributes: [{ format: '") +
                         format + "', offset: 0, shaderLocation: 0 }] }] } })))";
    // Just the last part of the message is looked for, since VertexState checks the long context
    // in front of it. find() gives npos when the text is not there.
    EXPECT_NE(testing::Eval(*runtime_, script)
                  .find(std::string("can not be converted to 'GPUVertexFormat' because '") +
                        format + "' is not a valid enum value"),
              std::string::npos)
        << format;
  }
  // Every name the binding lists converts to itself.
  std::string all = "[";
  // Builds a JavaScript array of quoted names with a comma before each one but the first. The cast
  // needs the enumerators to run from 0 to kGPUVertexFormatCount - 1 without gaps.
  for (size_t i = 0; i < kGPUVertexFormatCount; ++i) {
    all += std::string(i ? "," : "") + "'" + std::string(NameOf(static_cast<GPUVertexFormat>(i))) +
           "'";
  }
  all += "]";
  // One script converts the names in turn and compares the result with the input. `every` gives
  // false at the first mismatch; if a conversion throws, `show` returns the error, whose text
  // names the format that failed.
  EXPECT_EQ(testing::Eval(*runtime_, "show(() => " + all +
                                         ".every((format) => JSON.parse(dev.render(rp({ vertex: "
                                         "{ module: m, buffers: [{ arrayStride: 4, attributes: "
                                         "[{ format, offset: 0, shaderLocation: 0 }] }] } })))"
                                         ".vertex.buffers[0].attributes[0].format === format))"),
            "true");
}

TEST_F(PipelineConversionTest, PrimitiveAndMultisampleState) {
  // An undefined stripIndexFormat is absent, whereas null is a value of the wrong type and fails.
  // The two enumeration errors depend on the input: an unlisted string such as 'Back' is quoted in
  // the message, while a number such as 3 gets the general text and is not turned into a string
  // first. Booleans follow JavaScript truthiness, so 1 and 'yes' give true. Count 4.7 becomes 4,
  // and count 0 passes, so the conversion does not judge whether a count suits a pipeline.
  Check({
      {"part(rp({ primitive: { topology: 'line-strip', stripIndexFormat: 'uint32', "
       "frontFace: 'cw', cullMode: 'back', unclippedDepth: 1 } }), 'primitive')",
       R"({"cullMode":"back","frontFace":"cw","stripIndexFormat":"uint32",)"
       R"("topology":"line-strip","unclippedDepth":true})"},
      {"part(rp({ primitive: { stripIndexFormat: undefined } }), 'primitive.stripIndexFormat')",
       R"("absent")"},
      {"show(() => dev.render(rp({ primitive: { stripIndexFormat: null } })))",
       "!'stripIndexFormat' of 'GPUPrimitiveState' ('primitive' of "
       "'GPURenderPipelineDescriptor' (Argument 0)) can not be converted to a enum"},
      {"show(() => dev.render(rp({ primitive: { cullMode: 'Back' } })))",
       "!'cullMode' of 'GPUPrimitiveState' ('primitive' of 'GPURenderPipelineDescriptor' "
       "(Argument 0)) can not be converted to 'GPUCullMode' because 'Back' is not a valid enum "
       "value"},
      {"show(() => dev.render(rp({ primitive: { topology: 3 } })))",
       "!'topology' of 'GPUPrimitiveState' ('primitive' of 'GPURenderPipelineDescriptor' "
       "(Argument 0)) can not be converted to a enum"},
      {"part(rp({ multisample: { count: 4.7, mask: 0, alphaToCoverageEnabled: 'yes' } }), "
       "'multisample')",
       R"({"alphaToCoverageEnabled":true,"count":4,"mask":0})"},
      {"part(rp({ multisample: { count: 0 } }), 'multisample.count')", "0"},
      {"show(() => dev.render(rp({ multisample: { mask: -1 } })))",
       "!'mask' of 'GPUMultisampleState' ('multisample' of 'GPURenderPipelineDescriptor' "
       "(Argument 0)) is outside the accepted range of $0 to $4294967295, inclusive"},
      {"show(() => dev.render(rp({ multisample: { count: Infinity } })))",
       "!'count' of 'GPUMultisampleState' ('multisample' of 'GPURenderPipelineDescriptor' "
       "(Argument 0)) is not a finite number"},
  });
}

TEST_F(PipelineConversionTest, DepthStencilState) {
  // A null depthWriteEnabled counts as given and becomes false, unlike one left out. Fractions are
  // cut towards zero: -3.9 gives -3 and 255.9 gives 255. The range cases lie past the ends of
  // their types: 1e10 is over 2147483647, 4294967296 is 2^32 and so one too many for a 32-bit
  // mask, and 1e39 is finite as a double but beyond the largest float, about 3.4e38. Infinity gets
  // the message about finite numbers and not the one about the range.
  Check({
      // Omitted depthCompare and depthWriteEnabled stay absent; omitted faces take every
      // face default.
      {"part(rp({ depthStencil: { format: 'depth24plus' } }), 'depthStencil')",
       R"({"depthBias":0,"depthBiasClamp":0,"depthBiasSlopeScale":0,)"
       R"("depthCompare":"absent","depthWriteEnabled":"absent","format":"depth24plus",)"
       R"("stencilBack":{"compare":"always","depthFailOp":"keep","failOp":"keep",)"
       R"("passOp":"keep"},"stencilFront":{"compare":"always","depthFailOp":"keep",)"
       R"("failOp":"keep","passOp":"keep"},"stencilReadMask":4294967295,)"
       R"("stencilWriteMask":4294967295})"},
      {"part(rp({ depthStencil: { format: 'depth24plus-stencil8', depthWriteEnabled: null, "
       "depthCompare: 'less-equal', depthBias: -3.9, depthBiasSlopeScale: 0.5, "
       "depthBiasClamp: 2, stencilReadMask: 255.9, stencilWriteMask: 0, stencilFront: { "
       "compare: 'not-equal', passOp: 'increment-wrap', failOp: 'invert', depthFailOp: "
       "'decrement-clamp' } } }), 'depthStencil')",
       R"({"depthBias":-3,"depthBiasClamp":2,"depthBiasSlopeScale":0.5,)"
       R"("depthCompare":"less-equal","depthWriteEnabled":false,)"
       R"("format":"depth24plus-stencil8","stencilBack":{"compare":"always",)"
       R"("depthFailOp":"keep","failOp":"keep","passOp":"keep"},"stencilFront":{)"
       R"("compare":"not-equal","depthFailOp":"decrement-clamp","failOp":"invert",)"
       R"("passOp":"increment-wrap"},"stencilReadMask":255,"stencilWriteMask":0})"},
      // An empty object reads `format` as undefined: the enumeration's error, not the
      // required text.
      {"show(() => dev.render(rp({ depthStencil: {} })))",
       "!'format' of 'GPUDepthStencilState' ('depthStencil' of 'GPURenderPipelineDescriptor' "
       "(Argument 0)) can not be converted to a enum"},
      {"show(() => dev.render(rp({ depthStencil: null })))",
       "!'depthStencil' of 'GPURenderPipelineDescriptor' (Argument 0) can not be converted to "
       "'GPUDepthStencilState' because 'format' is required in 'GPUDepthStencilState'"},
      // Members are read in code-point order: depthBias fails before format is looked at.
      {"show(() => dev.render(rp({ depthStencil: { depthBias: NaN } })))",
       "!'depthBias' of 'GPUDepthStencilState' ('depthStencil' of "
       "'GPURenderPipelineDescriptor' (Argument 0)) is not a finite number"},
      {"show(() => dev.render(rp({ depthStencil: { format: 'depth32float', depthBias: 1e10 "
       "} })))",
       "!'depthBias' of 'GPUDepthStencilState' ('depthStencil' of "
       "'GPURenderPipelineDescriptor' (Argument 0)) is outside the accepted range of "
       "$-2147483648 to $2147483647, inclusive"},
      {"show(() => dev.render(rp({ depthStencil: { format: 'depth32float', depthBiasClamp: "
       "1e39 } })))",
       "!'depthBiasClamp' of 'GPUDepthStencilState' ('depthStencil' of "
       "'GPURenderPipelineDescriptor' (Argument 0)) is outside the range of a "
       "single-precision floating-point value"},
      {"show(() => dev.render(rp({ depthStencil: { format: 'depth32float', depthBiasClamp: "
       "Infinity } })))",
       "!'depthBiasClamp' of 'GPUDepthStencilState' ('depthStencil' of "
       "'GPURenderPipelineDescriptor' (Argument 0)) is not a finite number"},
      {"show(() => dev.render(rp({ depthStencil: { format: 'depth32float', depthCompare: "
       "null } })))",
       "!'depthCompare' of 'GPUDepthStencilState' ('depthStencil' of "
       "'GPURenderPipelineDescriptor' (Argument 0)) can not be converted to a enum"},
      {"show(() => dev.render(rp({ depthStencil: { format: 'depth32float', stencilReadMask: "
       "-1 } })))",
       "!'stencilReadMask' of 'GPUDepthStencilState' ('depthStencil' of "
       "'GPURenderPipelineDescriptor' (Argument 0)) is outside the accepted range of $0 to "
       "$4294967295, inclusive"},
      {"show(() => dev.render(rp({ depthStencil: { format: 'depth32float', "
       "stencilWriteMask: 4294967296 } })))",
       "!'stencilWriteMask' of 'GPUDepthStencilState' ('depthStencil' of "
       "'GPURenderPipelineDescriptor' (Argument 0)) is outside the accepted range of $0 to "
       "$4294967295, inclusive"},
      {"show(() => dev.render(rp({ depthStencil: { format: 'depth32float', stencilBack: { "
       "passOp: 'increment' } } })))",
       "!'passOp' of 'GPUStencilFaceState' ('stencilBack' of 'GPUDepthStencilState' "
       "('depthStencil' of 'GPURenderPipelineDescriptor' (Argument 0))) can not be converted "
       "to 'GPUStencilOperation' because 'increment' is not a valid enum value"},
      {"show(() => dev.render(rp({ depthStencil: { format: 'depth32float', stencilFront: { "
       "compare: 'lessequal' } } })))",
       "!'compare' of 'GPUStencilFaceState' ('stencilFront' of 'GPUDepthStencilState' "
       "('depthStencil' of 'GPURenderPipelineDescriptor' (Argument 0))) can not be converted "
       "to 'GPUCompareFunction' because 'lessequal' is not a valid enum value"},
  });
}

TEST_F(PipelineConversionTest, FragmentStateAndBlending) {
  // Mask 0x1F has a bit above the default 0xF and still converts to 31; the conversion checks the
  // 32-bit range, so 4294967295 passes and -1 fails. blend: {} takes the defaults of both
  // components, while blend: null has no object to read and fails on alpha, the first required
  // member. new String('one') is an object and not a primitive string, so it gets the general
  // enumeration message and is not compared with the listed names.
  Check({
      // Absent targets keep their places; a target without blend has none; writeMask 0xF.
      {"part(rp({ fragment: { module: m, targets: [null, { format: 'rgba8unorm' }, "
       "undefined] } }), 'fragment')",
       R"({"constants":{},"entryPoint":"absent","module":"GPUShaderModule","targets":)"
       R"(["absent",{"blend":"absent","format":"rgba8unorm","writeMask":15},"absent"]})"},
      // An empty blend: both components "add", "one", "zero".
      {"part(rp({ fragment: { module: m, targets: [{ format: 'bgra8unorm', blend: {} }] } }), "
       "'fragment.targets.0.blend')",
       R"({"alpha":{"dstFactor":"zero","operation":"add","srcFactor":"one"},)"
       R"("color":{"dstFactor":"zero","operation":"add","srcFactor":"one"}})"},
      {"part(rp({ fragment: { module: m, entryPoint: 'fs', constants: { k: 0.25 }, targets: "
       "[{ format: 'rgba16float', writeMask: 0x1F, blend: { color: { srcFactor: 'constant', "
       "dstFactor: 'one-minus-src1-alpha', operation: 'reverse-subtract' }, alpha: { "
       "srcFactor: 'src1', dstFactor: 'src-alpha-saturated', operation: 'max' } } }] } }), "
       "'fragment')",
       R"({"constants":{"k":0.25},"entryPoint":"fs","module":"GPUShaderModule","targets":)"
       R"([{"blend":{"alpha":{"dstFactor":"src-alpha-saturated","operation":"max",)"
       R"("srcFactor":"src1"},"color":{"dstFactor":"one-minus-src1-alpha",)"
       R"("operation":"reverse-subtract","srcFactor":"constant"}},"format":"rgba16float",)"
       R"("writeMask":31}]})"},
      {"show(() => dev.render(rp({ fragment: { module: m } })))",
       "!'targets' of 'GPUFragmentState' ('fragment' of 'GPURenderPipelineDescriptor' "
       "(Argument 0)) can not be converted to a sequence"},
      {"show(() => dev.render(rp({ fragment: { targets: [] } })))",
       "!'module' of 'GPUFragmentState' ('fragment' of 'GPURenderPipelineDescriptor' "
       "(Argument 0)) can not be converted to a GPUShaderModule"},
      {"show(() => dev.render(rp({ fragment: null })))",
       "!'fragment' of 'GPURenderPipelineDescriptor' (Argument 0) can not be converted to "
       "'GPUFragmentState' because 'module' is required in 'GPUFragmentState'"},
      {"show(() => dev.render(rp({ fragment: { module: m, targets: [{}] } })))",
       "!'format' of 'GPUColorTargetState' ('targets' of 'GPUFragmentState' ('fragment' of "
       "'GPURenderPipelineDescriptor' (Argument 0)), index 0) can not be converted to a enum"},
      {"show(() => dev.render(rp({ fragment: { module: m, targets: [{ format: 'rgba8unorm', "
       "blend: null }] } })))",
       "!'blend' of 'GPUColorTargetState' ('targets' of 'GPUFragmentState' ('fragment' of "
       "'GPURenderPipelineDescriptor' (Argument 0)), index 0) can not be converted to "
       "'GPUBlendState' because 'alpha' is required in 'GPUBlendState'"},
      {"show(() => dev.render(rp({ fragment: { module: m, targets: [{ format: 'rgba8unorm', "
       "blend: { color: { srcFactor: 'ONE' } } }] } })))",
       "!'srcFactor' of 'GPUBlendComponent' ('color' of 'GPUBlendState' ('blend' of "
       "'GPUColorTargetState' ('targets' of 'GPUFragmentState' ('fragment' of "
       "'GPURenderPipelineDescriptor' (Argument 0)), index 0))) can not be converted to "
       "'GPUBlendFactor' because 'ONE' is not a valid enum value"},
      {"show(() => dev.render(rp({ fragment: { module: m, targets: [{ format: 'rgba8unorm', "
       "blend: { alpha: { dstFactor: new String('one') } } }] } })))",
       "!'dstFactor' of 'GPUBlendComponent' ('alpha' of 'GPUBlendState' ('blend' of "
       "'GPUColorTargetState' ('targets' of 'GPUFragmentState' ('fragment' of "
       "'GPURenderPipelineDescriptor' (Argument 0)), index 0))) can not be converted to a "
       "enum"},
      {"show(() => dev.render(rp({ fragment: { module: m, targets: [{ format: 'rgba8unorm', "
       "blend: { alpha: { operation: 'multiply' } } }] } })))",
       "!'operation' of 'GPUBlendComponent' ('alpha' of 'GPUBlendState' ('blend' of "
       "'GPUColorTargetState' ('targets' of 'GPUFragmentState' ('fragment' of "
       "'GPURenderPipelineDescriptor' (Argument 0)), index 0))) can not be converted to "
       "'GPUBlendOperation' because 'multiply' is not a valid enum value"},
      {"show(() => dev.render(rp({ fragment: { module: m, targets: [{ format: 'rgba8unorm', "
       "writeMask: -1 }] } })))",
       "!'writeMask' of 'GPUColorTargetState' ('targets' of 'GPUFragmentState' ('fragment' of "
       "'GPURenderPipelineDescriptor' (Argument 0)), index 0) is outside the accepted range "
       "of $0 to $4294967295, inclusive"},
      {"part(rp({ fragment: { module: m, targets: [{ format: 'rgba8unorm', writeMask: "
       "4294967295 }] } }), 'fragment.targets.0.writeMask')",
       "4294967295"},
  });
}

// Every member is read once, by one property get, in code-point order of the names, and a
// nested dictionary is read where its member falls in that order.
TEST_F(PipelineConversionTest, RenderReadOrder) {
  // `spy` builds an object whose getters log name.key at each read, so a member read twice would
  // appear twice. Apart from `face`, the spied objects list their members in the reverse of the
  // expected order, so the log cannot simply follow the way the script was written. Nested reads
  // come right after their member: ds.stencilFront, then sf.compare to sf.passOp, then
  // ds.stencilReadMask. stencilBack and alpha are plain {} and log nothing of their own.
  EXPECT_EQ(testing::Eval(*runtime_, R"js(
    (() => {
      const reads = [];
      const spy = (name, value) => {
        const target = {};
        for (const [key, inner] of Object.entries(value)) {
          Object.defineProperty(target, key, {
            get() { reads.push(name + '.' + key); return inner; }, enumerable: true,
          });
        }
        return target;
      };
      const face = () => ({ compare: 'always', depthFailOp: 'keep', failOp: 'keep',
                            passOp: 'keep' });
      dev.render(spy('d', {
        vertex: spy('v', { module: m, entryPoint: 'vs', constants: {}, buffers: [] }),
        primitive: spy('p', { unclippedDepth: false, topology: 'point-list',
                              stripIndexFormat: undefined, frontFace: 'cw', cullMode: 'none' }),
        multisample: spy('ms', { mask: 1, count: 1, alphaToCoverageEnabled: false }),
        layout: 'auto',
        label: 'x',
        fragment: spy('f', { targets: [spy('t', { writeMask: 1, format: 'r8unorm',
                                                  blend: spy('b', { color: spy('c', {
                                                    srcFactor: 'one', operation: 'add',
                                                    dstFactor: 'zero' }), alpha: {} }) })],
                             module: m, entryPoint: 'fs', constants: {} }),
        depthStencil: spy('ds', { stencilWriteMask: 1, stencilReadMask: 1,
                                  stencilFront: spy('sf', face()), stencilBack: {},
                                  format: 'depth16unorm', depthWriteEnabled: true,
                                  depthCompare: 'less', depthBiasSlopeScale: 0,
                                  depthBiasClamp: 0, depthBias: 0 }),
      }));
      return reads.join(' ');
    })()
  )js"),
            "d.depthStencil ds.depthBias ds.depthBiasClamp ds.depthBiasSlopeScale "
            "ds.depthCompare ds.depthWriteEnabled ds.format ds.stencilBack ds.stencilFront "
            "sf.compare sf.depthFailOp sf.failOp sf.passOp ds.stencilReadMask "
            "ds.stencilWriteMask d.fragment f.constants f.entryPoint f.module f.targets "
            "t.blend b.alpha b.color c.dstFactor c.operation c.srcFactor t.format t.writeMask "
            "d.label d.layout d.multisample ms.alphaToCoverageEnabled ms.count ms.mask "
            "d.primitive p.cullMode p.frontFace p.stripIndexFormat p.topology p.unclippedDepth "
            "d.vertex v.buffers v.constants v.entryPoint v.module");
}

// The first failure ends the conversion: nothing after it is read.
TEST_F(PipelineConversionTest, StopsAtTheFirstFailure) {
  // The getters give undefined for each member but fragment. depthStencil is read first and, being
  // undefined, counts as absent, so the conversion goes on; then the fragment's module 7 fails.
  // label, layout and the others are missing from the log, although an undefined layout would have
  // failed as well.
  EXPECT_EQ(testing::Eval(*runtime_, R"js(
    (() => {
      const reads = [];
      const desc = {};
      for (const key of ['depthStencil', 'fragment', 'label', 'layout', 'multisample',
                         'primitive', 'vertex']) {
        Object.defineProperty(desc, key, { get() {
          reads.push(key);
          return key === 'fragment' ? { module: 7 } : undefined;
        } });
      }
      const shown = show(() => dev.render(desc));
      return reads.join(' ') + ' | ' + shown;
    })()
  )js"),
            std::string("depthStencil fragment | ") + std::string(kPrefix) +
                "'module' of 'GPUFragmentState' ('fragment' of 'GPURenderPipelineDescriptor' "
                "(Argument 0)) can not be converted to a GPUShaderModule");
}

// ---- The implementation's descriptors -------------------------------------------------------

TEST_F(PipelineConversionTest, CoreDescriptorOfTheSmallest) {
  // The record holds "" as the label, as the smallest record shows, yet the C descriptor has no
  // text for it. An entry point that was left out arrives as null in the same way.
  const ordered_json core = CoreOf("rp({})");
  // No label, "auto" (no layout), no entry point: the implementation's defaults.
  EXPECT_EQ(core["label"], nullptr);
  // In the C API a null layout asks for one derived from the shaders, so "auto" has no value of
  // its own there. Core writes a real boolean for this member, hence the comparison with false.
  EXPECT_EQ(core["layout"], false);
  EXPECT_EQ(core["vertex"]["entryPoint"], nullptr);
  EXPECT_EQ(core["vertex"]["constants"], ordered_json::object());
  EXPECT_EQ(core["vertex"]["buffers"], ordered_json::array());
  EXPECT_EQ(core["primitive"]["topology"], WGPUPrimitiveTopology_TriangleList);
  // An absent optional in the record turns into the Undefined member of the C enumeration.
  EXPECT_EQ(core["primitive"]["stripIndexFormat"], WGPUIndexFormat_Undefined);
  EXPECT_EQ(core["primitive"]["frontFace"], WGPUFrontFace_CCW);
  EXPECT_EQ(core["primitive"]["cullMode"], WGPUCullMode_None);
  // WGPUBool is an integer type, so the flag is in the JSON as a number. It is compared with 0 and
  // not with false, because this JSON library does not hold a number equal to a boolean.
  EXPECT_EQ(core["primitive"]["unclippedDepth"], 0);
  EXPECT_EQ(core["multisample"]["count"], 1);
  EXPECT_EQ(core["multisample"]["mask"], 0xFFFFFFFFu);
  EXPECT_EQ(core["multisample"]["alphaToCoverageEnabled"], 0);
  // Core puts null under these two keys and replaces it when the pointer is set, so null here
  // means the pointer was null.
  EXPECT_EQ(core["depthStencil"], nullptr);
  EXPECT_EQ(core["fragment"], nullptr);
}

TEST_F(PipelineConversionTest, CoreDescriptorOfEveryMember) {
  // Most values differ from their defaults, so a member lost between the record and the C
  // descriptor would change a result below. depthCompare, stencilFront and the fragment's entry
  // point are left out, and the checks show what such an omission becomes. Both the buffer list
  // and the target list contain a null slot.
  const ordered_json core = CoreOf(R"js(rp({
    label: 'p',
    vertex: { module: m, entryPoint: 'vs', constants: { a: 1, b: 2 }, buffers: [
      { arrayStride: 4, attributes: [{ format: 'unorm10-10-10-2', offset: 0,
                                       shaderLocation: 0 }] },
      null,
      { arrayStride: 8, stepMode: 'instance', attributes: [
          { format: 'unorm8x4-bgra', offset: 4, shaderLocation: 1 }] }] },
    primitive: { topology: 'line-strip', stripIndexFormat: 'uint16', frontFace: 'cw',
                 cullMode: 'front', unclippedDepth: true },
    multisample: { count: 4, mask: 0xF0F0F0F0, alphaToCoverageEnabled: true },
    depthStencil: { format: 'depth24plus-stencil8', depthWriteEnabled: false,
                    stencilReadMask: 0xF, stencilWriteMask: 0xF0, depthBias: -2,
                    depthBiasSlopeScale: 1.5, depthBiasClamp: 0.25,
                    stencilBack: { compare: 'never', failOp: 'zero', depthFailOp: 'replace',
                                   passOp: 'increment-clamp' } },
    fragment: { module: m, constants: { c: 0.5 }, targets: [
      null,
      { format: 'rgba8unorm', writeMask: 0x1F, blend: {
          color: { srcFactor: 'src1-alpha', dstFactor: 'one-minus-src', operation: 'min' },
          alpha: { srcFactor: 'dst-alpha', dstFactor: 'constant', operation: 'subtract' } } },
      { format: 'bgra8unorm-srgb' }] },
  }))js");
  EXPECT_EQ(core["label"], "p");
  EXPECT_EQ(core["vertex"]["entryPoint"], "vs");
  // The parentheses keep the commas inside the braces from splitting the macro's arguments.
  // Constants are held as double, and the order of the keys counts in the comparison.
  EXPECT_EQ(core["vertex"]["constants"], (ordered_json{{"a", 1.0}, {"b", 2.0}}));
  const ordered_json& buffers = core["vertex"]["buffers"];
  // ASSERT ends the test if the count is wrong, since the lines below index the list and
  // operator[] on a const JSON array does not check its bounds.
  ASSERT_EQ(buffers.size(), 3u);
  // This buffer gives no stepMode, so the value is the default that the record filled in. The
  // empty slot that follows has Undefined instead.
  EXPECT_EQ(buffers[0]["stepMode"], WGPUVertexStepMode_Vertex);
  EXPECT_EQ(buffers[0]["attributes"][0]["format"], WGPUVertexFormat_Unorm10_10_10_2);
  // The empty slot stays: step mode Undefined without attributes.
  EXPECT_EQ(buffers[1]["stepMode"], WGPUVertexStepMode_Undefined);
  // Core starts from an array, so a slot with an attribute count of 0 shows [] and not null.
  EXPECT_EQ(buffers[1]["attributes"], ordered_json::array());
  EXPECT_EQ(buffers[2]["stepMode"], WGPUVertexStepMode_Instance);
  EXPECT_EQ(buffers[2]["arrayStride"], 8);
  // The attribute is compared whole, so its three keys must stand in the order in which Core
  // writes them.
  EXPECT_EQ(buffers[2]["attributes"][0],
            (ordered_json{
                {"format", WGPUVertexFormat_Unorm8x4BGRA}, {"offset", 4}, {"shaderLocation", 1}}));

  // unclippedDepth is 1 and not true, as a WGPUBool goes into the JSON as a number; the same holds
  // for alphaToCoverageEnabled.
  EXPECT_EQ(core["primitive"], (ordered_json{{"topology", WGPUPrimitiveTopology_LineStrip},
                                             {"stripIndexFormat", WGPUIndexFormat_Uint16},
                                             {"frontFace", WGPUFrontFace_CW},
                                             {"cullMode", WGPUCullMode_Front},
                                             {"unclippedDepth", 1}}));
  // 0xF0F0F0F0 has its top bit set, so a detour through a signed 32-bit value would make the mask
  // negative and fail this check.
  EXPECT_EQ(core["multisample"],
            (ordered_json{{"count", 4}, {"mask", 0xF0F0F0F0u}, {"alphaToCoverageEnabled", 1}}));

  const ordered_json& ds = core["depthStencil"];
  EXPECT_EQ(ds["format"], WGPUTextureFormat_Depth24PlusStencil8);
  // Given as false, so it arrives as False and not as Undefined. The C type has three states;
  // CoreDepthWriteAndCompare covers the other two.
  EXPECT_EQ(ds["depthWriteEnabled"], WGPUOptionalBool_False);
  // An omitted compare function stays undefined, not "always".
  EXPECT_EQ(ds["depthCompare"], WGPUCompareFunction_Undefined);
  // The three operations differ from one another, so exchanging two of them on the way would be
  // noticed.
  EXPECT_EQ(ds["stencilBack"], (ordered_json{{"compare", WGPUCompareFunction_Never},
                                             {"failOp", WGPUStencilOperation_Zero},
                                             {"depthFailOp", WGPUStencilOperation_Replace},
                                             {"passOp", WGPUStencilOperation_IncrementClamp}}));
  // The front face was not given at all, yet its defaults are written out as Always and Keep,
  // unlike the omitted depthCompare, which stays Undefined.
  EXPECT_EQ(ds["stencilFront"], (ordered_json{{"compare", WGPUCompareFunction_Always},
                                              {"failOp", WGPUStencilOperation_Keep},
                                              {"depthFailOp", WGPUStencilOperation_Keep},
                                              {"passOp", WGPUStencilOperation_Keep}}));
  EXPECT_EQ(ds["stencilReadMask"], 0xF);
  EXPECT_EQ(ds["stencilWriteMask"], 0xF0);
  // A negative bias, so the sign has to survive the trip; the member's range is that of a signed
  // 32-bit integer.
  EXPECT_EQ(ds["depthBias"], -2);
  // 1.5 and 0.25 have exact binary forms, so they compare equal even after being held as
  // single-precision values.
  EXPECT_EQ(ds["depthBiasSlopeScale"], 1.5);
  EXPECT_EQ(ds["depthBiasClamp"], 0.25);

  const ordered_json& fragment = core["fragment"];
  // The fragment stage gave no entry point, so there is no text here, while the vertex stage above
  // has "vs".
  EXPECT_EQ(fragment["entryPoint"], nullptr);
  EXPECT_EQ(fragment["constants"], (ordered_json{{"c", 0.5}}));
  const ordered_json& targets = fragment["targets"];
  // The null slot counts as one of the three. As with the buffers, the test ends here on a wrong
  // count, before the list is indexed.
  ASSERT_EQ(targets.size(), 3u);
  // The null target keeps index 0, so the two real targets stay at 1 and 2. Format Undefined marks
  // the unused slot.
  EXPECT_EQ(targets[0]["format"], WGPUTextureFormat_Undefined);
  EXPECT_EQ(targets[0]["blend"], nullptr);
  EXPECT_EQ(targets[1]["format"], WGPUTextureFormat_RGBA8Unorm);
  // 0x1F goes through unchanged, with the bit above 0xF kept.
  EXPECT_EQ(targets[1]["writeMask"], 0x1F);
  // Color and alpha have different factors and operations, so mixing up the two components would
  // show.
  EXPECT_EQ(targets[1]["blend"], (ordered_json{{"color",
                                                {{"operation", WGPUBlendOperation_Min},
                                                 {"srcFactor", WGPUBlendFactor_Src1Alpha},
                                                 {"dstFactor", WGPUBlendFactor_OneMinusSrc}}},
                                               {"alpha",
                                                {{"operation", WGPUBlendOperation_Subtract},
                                                 {"srcFactor", WGPUBlendFactor_DstAlpha},
                                                 {"dstFactor", WGPUBlendFactor_Constant}}}}));
  EXPECT_EQ(targets[2]["format"], WGPUTextureFormat_BGRA8UnormSrgb);
  EXPECT_EQ(targets[2]["blend"], nullptr);
  // The third target gave no writeMask, so this is the default, 15.
  EXPECT_EQ(targets[2]["writeMask"], 0xF);
}

TEST_F(PipelineConversionTest, CoreDepthWriteAndCompare) {
  // Leaving the member out gives Undefined, so an omission can still be told from a false after
  // the record has been turned into the C descriptor.
  EXPECT_EQ(
      CoreOf(
          "rp({ depthStencil: { format: 'depth32float' } })")["depthStencil"]["depthWriteEnabled"],
      WGPUOptionalBool_Undefined);
  // A copy and not a reference: CoreOf returns a temporary, and operator[] gives a reference into
  // it that would dangle after this statement.
  const ordered_json ds = CoreOf(
      "rp({ depthStencil: { format: 'depth32float', depthWriteEnabled: true, depthCompare: "
      "'greater-equal' } })")["depthStencil"];
  EXPECT_EQ(ds["depthWriteEnabled"], WGPUOptionalBool_True);
  EXPECT_EQ(ds["depthCompare"], WGPUCompareFunction_GreaterEqual);
}

TEST_F(PipelineConversionTest, CoreComputeDescriptor) {
  // The smallest compute descriptor, compared whole. The null label comes from an empty one in the
  // record, and the null entry point from one that was left out.
  EXPECT_EQ(CoreOf("cp({})", "coreCompute"), (ordered_json{{"label", nullptr},
                                                           {"layout", false},
                                                           {"entryPoint", nullptr},
                                                           {"constants", ordered_json::object()}}));
  // An entry point given as '' stays an empty string and is not treated as left out, whereas an
  // empty label becomes null in the case above. A compute stage thus has three outcomes for its
  // entry point: no text, "" and a name.
  EXPECT_EQ(CoreOf("cp({ label: 'k', compute: { module: m, entryPoint: '', constants: { x: 1, "
                   "y: 2 } } })",
                   "coreCompute"),
            (ordered_json{{"label", "k"},
                          {"layout", false},
                          {"entryPoint", ""},
                          {"constants", {{"x", 1.0}, {"y", 2.0}}}}));
}

// ---- Compute pipeline descriptor -----------------------------------------------------------

TEST_F(PipelineConversionTest, ComputeDescriptor) {
  // `show` gives the dumped text as it is, so whole doubles print as 2.0 where `part` would give
  // 2. A call without argument names 'compute', the first required member in code-point order,
  // where the render descriptor names 'layout'. With { layout: 'auto' } the missing stage counts
  // as one without object and fails on its own required module. A plain {} as module is an object
  // of the wrong class and gets the same message as a module that is missing from a given stage.
  Check({
      {"show(() => dev.compute(cp({})))",
       R"({"compute":{"constants":{},"entryPoint":"absent","module":"GPUShaderModule"},)"
       R"("label":"","layout":"auto"})"},
      {"show(() => dev.compute({ label: 'c', layout: newPipelineLayout(), compute: { module: "
       "m, entryPoint: 'main', constants: { 1: 2, x: -0.5 } } }))",
       R"({"compute":{"constants":{"1":2.0,"x":-0.5},"entryPoint":"main",)"
       R"("module":"GPUShaderModule"},"label":"c","layout":"GPUPipelineLayout"})"},
      {"show(() => dev.compute())",
       "!Argument 0 can not be converted to 'GPUComputePipelineDescriptor' because 'compute' "
       "is required in 'GPUComputePipelineDescriptor'"},
      {"show(() => dev.compute({ layout: 'auto' }))",
       "!'compute' of 'GPUComputePipelineDescriptor' (Argument 0) can not be converted to "
       "'GPUProgrammableStage' because 'module' is required in 'GPUProgrammableStage'"},
      {"show(() => dev.compute({ layout: 'auto', compute: {} }))",
       "!'module' of 'GPUProgrammableStage' ('compute' of 'GPUComputePipelineDescriptor' "
       "(Argument 0)) can not be converted to a GPUShaderModule"},
      {"show(() => dev.compute({ compute: { module: m } }))",
       "!'layout' of 'GPUComputePipelineDescriptor' (Argument 0) can not be converted to a "
       "enum"},
      {"show(() => dev.compute({ layout: 'manual', compute: { module: m } }))",
       "!'layout' of 'GPUComputePipelineDescriptor' (Argument 0) can not be converted to "
       "'GPUAutoLayoutMode' because 'manual' is not a valid enum value"},
      {"show(() => dev.compute(cp({ compute: { module: m, constants: { a: Infinity } } })))",
       "!'constants' of 'GPUProgrammableStage' ('compute' of 'GPUComputePipelineDescriptor' "
       "(Argument 0)) is not a finite number"},
      {"show(() => dev.compute(cp({ compute: { module: {} } })))",
       "!'module' of 'GPUProgrammableStage' ('compute' of 'GPUComputePipelineDescriptor' "
       "(Argument 0)) can not be converted to a GPUShaderModule"},
  });
}

}  // namespace
}  // namespace kestrine
