// Shader modules and pipelines on the Null back end: descriptors read member by member, the
// records that create them with and without workers, compilation messages and COMP_INFO, and the
// jobs noted against the objects a pipeline uses.
#include <gtest/gtest.h>

#include <functional>
#include <latch>

#include "host/src/wire/compile_info.h"
#include "host/src/wire/opcodes.h"
#include "host/src/wire/pipeline_descriptor.h"
#include "host/src/wire/testing/wire_fixture.h"
#include "host/src/wire/vertex_builtins.h"

namespace zantrel_host::wire {
namespace {

using namespace testing;  // NOLINT: ids and record helpers of the fixture

constexpr std::string_view kModule = R"("module":23)";

// The read helpers turn JSON into a descriptor without sending a record, while Create goes through
// the record decoder. The tests lean on ids the fixture has already filled: 16 is a buffer, 21 a
// pipeline layout and 23 a shader module with the entry points vs, fs and cs. Ids from 40 up are
// the tests' own.
class WirePipelinesTest : public WireFixture {
 protected:
  // The explicit return type matters: without it the lambda would deduce a value and hand out a
  // copy of the slot, not a reference to it. It captures this, so wire_ is looked up at each call
  // and not when the reader is made.
  SlotReader Slots() const {
    return [this](uint64_t id) -> const WireSlot& { return wire_->Slot(static_cast<uint32_t>(id)); };
  }

  // The reading of a render pipeline descriptor: "ok" or the error text.
  std::string ReadRender(std::string_view json, RenderPipelineDesc* out = nullptr) {
    // On an error *out stays as it was, so a caller has to check for "ok" before it looks at the
    // descriptor.
    auto desc = ReadRenderPipeline(Slots(), Json::parse(json));
    if (!desc.ok()) return desc.error().message;
    if (out != nullptr) *out = std::move(desc).value();
    return "ok";
  }

  // Only puts the record; nothing is decoded until the test calls Flush(). The kinds used below
  // are 7 for a bind group, 8 for a shader module, 9 for a render pipeline and 10 for a compute
  // pipeline.
  void Create(uint32_t kind, uint32_t id, std::string_view json) {
    Put(JsonRecord(kOpCreate, kind, id, json));
  }

  // The page's messages of kind "cinfo", as their "m" arrays.
  std::vector<std::string> CompileInfos() {
    std::vector<std::string> out;
    // Take() empties the page's queue, so messages of other kinds, such as "err", are dropped here
    // and a later read will not find them.
    for (const std::string& post : page_->Take()) {
      const Json json = Json::parse(post);
      if (json["t"] == "cinfo") out.push_back(json["m"].dump());
    }
    return out;
  }
};

// Adds members to a descriptor that reads as "ok" by itself, so a failure can be put down to the
// members given. Render("\"layout\":0") ends in ,"layout":0} after the fragment; with no members
// the comma is left out, since a trailing one would not parse.
std::string Render(std::string_view members) {
  return std::string(R"({"vertex":{"module":23,"entryPoint":"vs")") + "}," +
         R"("fragment":{"module":23,"entryPoint":"fs","targets":[{"format":"rgba8unorm"}]})" +
         (members.empty() ? "" : ",") + std::string(members) + "}";
}

TEST_F(WirePipelinesTest, DescriptorErrorsAndTheirOrder) {
  // Ids are quoted in the error as the JSON they came in: the string "23" is refused although the
  // number 23 names a module, and a missing module reads as null. A null srcFactor passes as if
  // absent, while a null format is an error because a format has no default. Vertex formats are
  // reported as bare text, which is empty when the member is not a string.
  const struct {
    std::string json;
    std::string expected;
  } cases[] = {
      {Render(""), "ok"},
      {R"({"vertex":{"module":16}})", "wire: 16 is not a GPUShaderModule"},
      {R"({"vertex":{"module":"23"}})", R"(wire: "23" is not a GPUShaderModule)"},
      {R"({"vertex":{}})", "wire: null is not a GPUShaderModule"},
      {R"({"vertex":{"module":23},"fragment":{"module":99}})",
       "wire: 99 is not a GPUShaderModule"},
      {R"({"vertex":{"module":23,"buffers":[{"attributes":[{"format":"Float32"}]}]}})",
       "vertex format Float32"},
      {R"({"vertex":{"module":23,"buffers":[{"attributes":[{"format":7}]}]}})", "vertex format "},
      {Render(R"("layout":0)"), "wire: 0 is not a GPUPipelineLayout"},
      {Render(R"("layout":16)"), "wire: 16 is not a GPUPipelineLayout"},
      {Render(R"("layout":true)"), "wire: true is not a GPUPipelineLayout"},
      {Render(R"("layout":-1)"), "wire: -1 is not a GPUPipelineLayout"},
      {Render(R"("primitive":{"frontFace":"up"})"),
       R"(frontFace: "up" (invalid value: string "up", expected one of "ccw", "cw"))"},
      {Render(R"("primitive":{"stripIndexFormat":5})"),
       R"(stripIndexFormat: 5 (invalid type: integer 5, expected one of "uint16", "uint32"))"},
      {Render(R"("primitive":{"topology":"quads"})"),
       R"(topology: "quads" (invalid value: string "quads", expected one of "point-list", "line-list", )"
       R"("line-strip", "triangle-list", "triangle-strip"))"},
      {Render(R"("depthStencil":{})"),
       "depth format: null (invalid type: null, expected a valid texture format)"},
      {Render(R"("depthStencil":{"format":"depth32float","depthCompare":"sometimes"})"),
       R"(depthCompare: "sometimes" (invalid value: string "sometimes", expected one of "never", )"
       R"("less", "equal", "less-equal", "greater", "not-equal", "greater-equal", "always"))"},
      {Render(R"("depthStencil":{"format":"depth24plus-stencil8","stencilBack":{"passOp":"up"}})"),
       R"(passOp: "up" (invalid value: string "up", expected one of "keep", "zero", "replace", )"
       R"("invert", "increment-clamp", "decrement-clamp", "increment-wrap", "decrement-wrap"))"},
      {R"({"vertex":{"module":23},"fragment":{"module":23,"targets":[{"format":"nope"}]}})",
       R"(target format: "nope" (invalid value: string "nope", expected a valid texture format))"},
      {R"({"vertex":{"module":23},"fragment":{"module":23,"targets":[{"format":"rgba8unorm",)"
       R"("blend":{"alpha":{"operation":"mul"}}}]}})",
       R"(operation: "mul" (invalid value: string "mul", expected one of "add", "subtract", )"
       R"("reverse-subtract", "min", "max"))"},
      {R"({"vertex":{"module":23},"fragment":{"module":23,"targets":[{"format":"rgba8unorm",)"
       R"("blend":{"color":{"srcFactor":null,"dstFactor":"src3"}}}]}})",
       R"(dstFactor: "src3" (invalid value: string "src3", expected one of "zero", "one", "src", )"
       R"("one-minus-src", "src-alpha", "one-minus-src-alpha", "dst", "one-minus-dst", )"
       R"("dst-alpha", "one-minus-dst-alpha", "src-alpha-saturated", "constant", )"
       R"("one-minus-constant", "src1", "one-minus-src1", "src1-alpha", "one-minus-src1-alpha"))"},
      // The first failing member in reading order decides: buffers before the primitive, the
      // primitive before the depth state, targets before the fragment module, the layout before
      // the vertex module.
      {R"({"vertex":{"module":1,"buffers":[{"attributes":[{"format":"x"}]}]},)"
       R"("primitive":{"topology":"x"}})",
       "vertex format x"},
      {R"({"primitive":{"topology":"x"},"depthStencil":{}})",
       R"(topology: "x" (invalid value: string "x", expected one of "point-list", "line-list", )"
       R"("line-strip", "triangle-list", "triangle-strip"))"},
      {R"({"fragment":{"module":1,"targets":[{}]}})",
       "target format: null (invalid type: null, expected a valid texture format)"},
      {R"({"layout":5,"vertex":{"module":1}})", "wire: 5 is not a GPUPipelineLayout"},
  };
  for (const auto& c : cases) {
    // The JSON is printed on failure, since the line number alone is the same for all rows of the
    // table.
    EXPECT_EQ(ReadRender(c.json), c.expected) << c.json;
  }
}

// First reads a descriptor with almost nothing set to pin the defaults, then adds members case by
// case and checks what they become, including values of the wrong type that are ignored instead of
// refused.
TEST_F(WirePipelinesTest, MembersReachTheImplementationsDescriptor) {
  RenderPipelineDesc d;
  // Defaults.
  ASSERT_EQ(ReadRender(Render(R"("depthStencil":{"format":"depth24plus-stencil8"})"), &d), "ok");
  EXPECT_FALSE(d.layout);
  EXPECT_FALSE(d.label);
  EXPECT_TRUE(d.vertex.module.module);
  EXPECT_EQ(d.vertex.entry_point, "vs");
  EXPECT_EQ(d.primitive.topology, WGPUPrimitiveTopology_TriangleList);
  EXPECT_EQ(d.primitive.stripIndexFormat, WGPUIndexFormat_Undefined);
  EXPECT_EQ(d.primitive.frontFace, WGPUFrontFace_CCW);
  EXPECT_EQ(d.primitive.cullMode, WGPUCullMode_None);
  ASSERT_TRUE(d.depth_stencil);
  EXPECT_EQ(d.depth_stencil->format, WGPUTextureFormat_Depth24PlusStencil8);
  // Absent is kept apart from false: a missing depthWriteEnabled stays Undefined, while an
  // explicit false becomes WGPUOptionalBool_False in a case below.
  EXPECT_EQ(d.depth_stencil->depthWriteEnabled, WGPUOptionalBool_Undefined);
  EXPECT_EQ(d.depth_stencil->depthCompare, WGPUCompareFunction_Undefined);
  EXPECT_EQ(d.depth_stencil->stencilFront.compare, WGPUCompareFunction_Always);
  EXPECT_EQ(d.depth_stencil->stencilBack.passOp, WGPUStencilOperation_Keep);
  EXPECT_EQ(d.depth_stencil->stencilReadMask, 0xFFFFFFFFu);
  EXPECT_EQ(d.depth_stencil->stencilWriteMask, 0xFFFFFFFFu);
  EXPECT_EQ(d.multisample.count, 1u);
  EXPECT_EQ(d.multisample.mask, 0xFFFFFFFFu);
  ASSERT_EQ(d.targets.size(), 1u);
  EXPECT_EQ(d.targets[0].format, WGPUTextureFormat_RGBA8Unorm);
  // 0xF has the four channel bits set, so a target without a writeMask writes red, green, blue and
  // alpha.
  EXPECT_EQ(d.targets[0].writeMask, 0xFu);
  // blends runs parallel to targets: the entry at the same index is empty when that target has no
  // blend state.
  EXPECT_FALSE(d.blends[0]);

  // A string as layout, "auto" or any other, gives no explicit layout, and so does null; a number
  // is looked up as an id. An unknown cullMode falls back to none without an error, unlike
  // frontFace or topology, which are refused in the error table above.
  const struct {
    std::string members;
    std::function<void(const RenderPipelineDesc&)> check;
  } cases[] = {
      {R"("layout":"auto")", [](const auto& d) { EXPECT_FALSE(d.layout); }},
      {R"("layout":"anything")", [](const auto& d) { EXPECT_FALSE(d.layout); }},
      {R"("layout":null)", [](const auto& d) { EXPECT_FALSE(d.layout); }},
      {R"("layout":21)", [](const auto& d) { EXPECT_TRUE(d.layout); }},
      {R"("label":"")", [](const auto& d) { EXPECT_FALSE(d.label); }},
      {R"("label":"p")", [](const auto& d) { EXPECT_EQ(d.label, "p"); }},
      {R"("primitive":{"cullMode":"none"})",
       [](const auto& d) { EXPECT_EQ(d.primitive.cullMode, WGPUCullMode_None); }},
      {R"("primitive":{"cullMode":"Back"})",
       [](const auto& d) { EXPECT_EQ(d.primitive.cullMode, WGPUCullMode_None); }},
      {R"("primitive":{"cullMode":7})",
       [](const auto& d) { EXPECT_EQ(d.primitive.cullMode, WGPUCullMode_None); }},
      {R"("primitive":{"cullMode":"back","topology":null,"stripIndexFormat":"uint32",)"
       R"("frontFace":"cw","unclippedDepth":true})",
       [](const auto& d) {
         EXPECT_EQ(d.primitive.cullMode, WGPUCullMode_Back);
         // A null topology counts as absent and takes the default instead of failing as an unknown
         // string would.
         EXPECT_EQ(d.primitive.topology, WGPUPrimitiveTopology_TriangleList);
         EXPECT_EQ(d.primitive.stripIndexFormat, WGPUIndexFormat_Uint32);
         EXPECT_EQ(d.primitive.frontFace, WGPUFrontFace_CW);
         EXPECT_TRUE(d.primitive.unclippedDepth);
       }},
      {R"("depthStencil":{"format":"depth32float","depthBias":-2,"depthWriteEnabled":false,)"
       R"("depthBiasSlopeScale":-0.5,"depthBiasClamp":2,"stencilReadMask":4294967298})",
       [](const auto& d) {
         EXPECT_EQ(d.depth_stencil->depthBias, -2);
         EXPECT_EQ(d.depth_stencil->depthWriteEnabled, WGPUOptionalBool_False);
         EXPECT_EQ(d.depth_stencil->depthBiasSlopeScale, -0.5f);
         EXPECT_EQ(d.depth_stencil->depthBiasClamp, 2.0f);
         // 32-bit members keep the low 32 bits of a larger integer: 4294967298 is 2^32 + 2, which
         // leaves 2.
         EXPECT_EQ(d.depth_stencil->stencilReadMask, 2u);
       }},
      {R"("depthStencil":{"format":"depth32float","depthBias":1.5,"depthWriteEnabled":1})",
       [](const auto& d) {
         // 1.5 is not an integer, so the bias falls back to 0 and is not rounded. In the same way
         // the number 1 is not a boolean, so depthWriteEnabled stays Undefined.
         EXPECT_EQ(d.depth_stencil->depthBias, 0);
         EXPECT_EQ(d.depth_stencil->depthWriteEnabled, WGPUOptionalBool_Undefined);
       }},
      {R"("depthStencil":"yes")", [](const auto& d) { EXPECT_FALSE(d.depth_stencil); }},
      {R"("multisample":{"count":4,"mask":4294967301,"alphaToCoverageEnabled":true})",
       [](const auto& d) {
         EXPECT_EQ(d.multisample.count, 4u);
         // 4294967301 is 2^32 + 5, and the low 32 bits are 5.
         EXPECT_EQ(d.multisample.mask, 5u);
         EXPECT_TRUE(d.multisample.alphaToCoverageEnabled);
       }},
      {R"("multisample":{"mask":-1})",
       [](const auto& d) { EXPECT_EQ(d.multisample.mask, 0xFFFFFFFFu); }},
  };
  for (const auto& c : cases) {
    // A fresh descriptor for each case, so that no member set by an earlier one can satisfy a
    // later check.
    RenderPipelineDesc desc;
    // Has to be an ASSERT: several checks dereference depth_stencil, which would be empty if the
    // reading had failed.
    ASSERT_EQ(ReadRender(Render(c.members), &desc), "ok") << c.members;
    // The expectations sit inside the lambdas, so without this trace a failure would not say which
    // members were being read.
    SCOPED_TRACE(c.members);
    c.check(desc);
  }
}

TEST_F(WirePipelinesTest, BuffersTargetsAndStages) {
  RenderPipelineDesc d;
  // One descriptor carries many odd members at once, and it still has to read as "ok": wrong types
  // and null list entries are dropped or defaulted here, not reported.
  ASSERT_EQ(
      ReadRender(
          R"({"vertex":{"module":23,"constants":{"a":1.5,"b":"2","c":true,"d":-3,"e":null},)"
          R"("buffers":[{"arrayStride":12,"stepMode":"Instance","attributes":[)"
          R"({"format":"float32x3","offset":4,"shaderLocation":4294967298}]},null,)"
          R"({"stepMode":"instance"}]},)"
          R"("fragment":{"module":23,"entryPoint":5,"targets":[null,{"format":"bgra8unorm",)"
          R"("writeMask":19,"blend":{"color":{"srcFactor":"src-alpha"}}},)"
          R"({"format":"r8unorm","blend":7}]}})",
          &d),
      "ok");
  EXPECT_FALSE(d.vertex.entry_point);
  // Only constants with a number as value survive. The string "2", true and null are left out, and
  // none of them is converted.
  EXPECT_EQ(d.vertex.constants,
            (std::vector<std::pair<std::string, double>>{{"a", 1.5}, {"d", -3}}));
  ASSERT_EQ(d.buffers.size(), 3u);
  // The match is case-sensitive: "Instance" is not "instance", so the buffer falls back to
  // stepping per vertex.
  EXPECT_EQ(d.buffers[0].stepMode, WGPUVertexStepMode_Vertex);
  EXPECT_EQ(d.buffers[0].arrayStride, 12u);
  ASSERT_EQ(d.attributes[0].size(), 1u);
  EXPECT_EQ(d.attributes[0][0].format, WGPUVertexFormat_Float32x3);
  EXPECT_EQ(d.attributes[0][0].offset, 4u);
  // 4294967298 is 2^32 + 2, so the location comes out as 2.
  EXPECT_EQ(d.attributes[0][0].shaderLocation, 2u);
  // A null buffer is kept as an unused entry, because dropping it would move the buffer after it
  // from slot 2 to slot 1. The Undefined step mode tells it apart from a real buffer, which
  // defaults to Vertex.
  EXPECT_EQ(d.buffers[1].stepMode, WGPUVertexStepMode_Undefined);
  EXPECT_EQ(d.buffers[2].stepMode, WGPUVertexStepMode_Instance);
  EXPECT_TRUE(d.attributes[2].empty());
  ASSERT_TRUE(d.fragment);
  // An entryPoint that is not a string, here 5, counts as not given.
  EXPECT_FALSE(d.fragment->entry_point);
  ASSERT_EQ(d.targets.size(), 3u);
  // As with buffers, a null target keeps its place so that later targets stay at their index; it
  // has no format and writes nothing.
  EXPECT_EQ(d.targets[0].format, WGPUTextureFormat_Undefined);
  EXPECT_EQ(d.targets[0].writeMask, WGPUColorWriteMask_None);
  EXPECT_EQ(d.targets[1].format, WGPUTextureFormat_BGRA8Unorm);
  // Only the four channel bits are kept: 19 is 16 + 3, and dropping the 16 leaves red and green.
  EXPECT_EQ(d.targets[1].writeMask, 3u);
  ASSERT_TRUE(d.blends[1]);
  EXPECT_EQ(d.blends[1]->color.srcFactor, WGPUBlendFactor_SrcAlpha);
  // A blend component given in part has the rest filled in: dstFactor zero and operation add. The
  // alpha component, missing altogether, gets the same defaults with a srcFactor of one.
  EXPECT_EQ(d.blends[1]->color.dstFactor, WGPUBlendFactor_Zero);
  EXPECT_EQ(d.blends[1]->color.operation, WGPUBlendOperation_Add);
  EXPECT_EQ(d.blends[1]->alpha.srcFactor, WGPUBlendFactor_One);
  // A blend that is not an object, here 7, is treated as no blend state.
  EXPECT_FALSE(d.blends[2]);

  auto compute = ReadComputePipeline(Slots(), Json::parse(R"({"layout":"auto","compute":)"
                                                          R"({"module":23,"entryPoint":"cs"}})"));
  ASSERT_TRUE(compute.ok());
  EXPECT_EQ(compute->compute.entry_point, "cs");
  auto bad = ReadComputePipeline(Slots(), Json::parse(R"({"compute":{"module":24}})"));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message, "wire: 24 is not a GPUShaderModule");
}

// Records create modules and pipelines, whether the creation runs during the record or on a
// worker, and a pipeline may name a module whose job has not finished.
TEST_F(WirePipelinesTest, RecordsCreateModulesAndPipelines) {
  // dump() turns the source into a quoted JSON string with its line breaks escaped, so it can be
  // spliced into the record below. The module has exactly one entry point per stage, which lets a
  // pipeline leave entryPoint out.
  const std::string shader = Json(std::string(R"(
    struct VIn { @builtin(vertex_index) vi: u32, @builtin(instance_index) ii: u32 }
    @vertex fn vs(v: VIn) -> @builtin(position) vec4f { return vec4f(f32(v.vi), f32(v.ii), 0.0, 1.0); }
    @fragment fn fs() -> @location(0) vec4f { return vec4f(1.0); }
    @compute @workgroup_size(1) fn cs() {}
  )")).dump();
  // With 0 the creation runs inside the record; with 1 or 3 it becomes a job. The outcome has to
  // be the same for all three.
  for (const char* workers : {"0", "1", "3"}) {
    SCOPED_TRACE(workers);
    Build({{"ZANTREL_WIRE_PIPES", workers}});
    Create(8, 40, R"({"label":"m","code":)" + shader + "}");
    // Names module 40 straight after the record that creates it, so with workers the module's job
    // may still be running when this pipeline is decoded.
    Create(9, 41, R"({"layout":"auto","vertex":{"module":40},"fragment":{"module":40,)"
                  R"("targets":[{"format":"rgba8unorm"}]}})");
    Create(10, 42, R"({"compute":{"module":40,"entryPoint":"cs"}})");
    Create(9, 43, R"({"vertex":{"module":40,"entryPoint":"nowhere"}})");
    Flush();
    // A job writes its slot when it completes, so the slots may be read only after the wait. With
    // 0 workers the entries were filled during Flush().
    for (uint32_t id = 40; id <= 43; ++id) wire_->AwaitPipeJob(id);
    EXPECT_TRUE(std::get<gpu::ShaderModuleHandle>(wire_->Slot(40)));
    EXPECT_TRUE(std::get<gpu::RenderPipelineHandle>(wire_->Slot(41)));
    EXPECT_TRUE(std::get<gpu::ComputePipelineHandle>(wire_->Slot(42)));
    // A creation the implementation refuses still fills the entry, and reports its error.
    EXPECT_TRUE(std::holds_alternative<gpu::RenderPipelineHandle>(wire_->Slot(43)));
    // Pump runs before the errors are read, so that what a worker found has reached the page by
    // then.
    wire_->Pump();
    const std::vector<std::string> errors = Errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("nowhere"), std::string::npos) << errors[0];
  }
}

TEST_F(WirePipelinesTest, ADescriptorErrorIsTheRecordsAndLeavesTheEntry) {
  Create(9, 44, R"({"vertex":{"module":16}})");
  // 1u << 20 is 1048576, an id past the end of the slot table, so the record is refused for its id
  // whatever it describes.
  Create(8, 1u << 20, R"({"code":""})");
  Flush();
  // Both errors arrive, in record order: a record that fails does not stop the ones after it.
  EXPECT_EQ(Errors(), (std::vector<std::string>{"wire: 16 is not a GPUShaderModule",
                                                 "wire: client id 1048576 out of range"}));
  // A descriptor that cannot be read never gets to the creation call, so the entry stays empty.
  // That differs from a pipeline the implementation itself refuses, whose handle is stored.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(wire_->Slot(44)));
  // A format this build has no value for is reported as such, once; the entry holds the
  // invalid pipeline the implementation made.
  Create(9, 45, R"({"vertex":{"module":23,"entryPoint":"vs"},"fragment":{"module":23,)"
                R"("entryPoint":"fs","targets":[{"format":"r64uint"}]}})");
  Flush();
  EXPECT_EQ(Errors(), std::vector<std::string>{
                          R"(texture format "r64uint" is not supported by this build)"});
  EXPECT_TRUE(std::holds_alternative<gpu::RenderPipelineHandle>(wire_->Slot(45)));
}

TEST_F(WirePipelinesTest, CompileInfoAnswers) {
  Create(8, 40, R"({"code":"@compute @workgroup_size(1) fn main() {}"})");
  Create(8, 41, R"({"code":"fn main( {}"})");
  // The second word is a key the page picks; it comes back as "k" so that the page can match the
  // reply to its request.
  Put(Record(kOpCompInfo, {40, 1}));
  Put(Record(kOpCompInfo, {16, 2}));  // a buffer
  Put(Record(kOpCompInfo, {77, 3}));  // nothing
  Flush();
  const std::vector<std::string> posts = page_->Take();
  // One error from the broken module 41 and three replies. The error comes first because the
  // modules are created ahead of the requests.
  ASSERT_EQ(posts.size(), 4u);
  const Json error = Json::parse(posts[0]);
  EXPECT_EQ(error["t"], "err");
  EXPECT_EQ(posts[1], R"({"t":"cinfo","k":1,"m":[]})");
  // A buffer and an empty id are answered with an empty list, just like a module without messages,
  // so a request does not go unanswered and raises no error.
  EXPECT_EQ(posts[2], R"({"t":"cinfo","k":2,"m":[]})");
  EXPECT_EQ(posts[3], R"({"t":"cinfo","k":3,"m":[]})");

  Put(Record(kOpCompInfo, {41, 4}));
  Flush();
  const Json reply = Json::parse(page_->Take().at(0));
  ASSERT_EQ(reply["m"].size(), 1u);
  const Json& message = reply["m"][0];
  // The first 27 characters pin the order of the members, type and then message, as well as their
  // values.
  EXPECT_EQ(message.dump().substr(0, 27), R"({"type":"error","message":")");
  EXPECT_EQ(message["message"], error["m"]);
  EXPECT_EQ(message["lineNum"], 1);
  EXPECT_GT(message["linePos"].get<int>(), 1);
  // The source is a single line, so both count from its start, but linePos begins at 1 and offset
  // at 0.
  EXPECT_EQ(message["linePos"].get<int>(), message["offset"].get<int>() + 1);
  EXPECT_TRUE(wire_->compile_info(41));
  // The messages are kept by id beside the slot table. Once they are forgotten, the same request
  // gets an empty list.
  wire_->ForgetCompileInfo(41);
  Put(Record(kOpCompInfo, {41, 5}));
  Flush();
  EXPECT_EQ(page_->Take(), std::vector<std::string>{R"({"t":"cinfo","k":5,"m":[]})"});
}

// With the rewrite applied, the line is the page's (no line breaks are added), while the
// position on the line and the offset count the rewritten text.
TEST_F(WirePipelinesTest, MessagesPlaceErrorsInTheCompiledText) {
  const std::string page_text =
      "struct VIn { @builtin(vertex_index) vi: u32 }\n"
      "@vertex fn main(v: VIn) -> @builtin(position) vec4f { return vec4f(f32(v.vi)) + "
      "missing_name; }\n";
  const std::optional<std::string> rewritten = RewriteVertexBuiltins(page_text);
  // Makes sure the rewrite really changes this text; otherwise both rounds below would test the
  // same source.
  ASSERT_TRUE(rewritten);
  for (const bool fix : {true, false}) {
    SCOPED_TRACE(fix);
    // Both settings have to be in place before module 40 is created, since the rewrite acts on the
    // text that goes to the compiler. With 0 workers the messages are ready as soon as the
    // creation record is done.
    Build({{"ZANTREL_WIRE_PIPES", "0"}, {"ZANTREL_WIRE_FIXVB", fix ? "1" : "0"}});
    Create(8, 40, R"({"code":)" + Json(page_text).dump() + "}");
    Put(Record(kOpCompInfo, {40, 9}));
    Flush();
    const std::vector<std::string> infos = CompileInfos();
    ASSERT_EQ(infos.size(), 1u);
    const Json message = Json::parse(infos[0]).at(0);
    const std::string& compiled = fix ? *rewritten : page_text;
    const size_t at = compiled.find("missing_name");
    // at - line_start + 1 is then the position on the line counted from 1. Byte positions can
    // stand in for UTF-16 units here because the text is plain ASCII.
    const size_t line_start = compiled.rfind('\n', at) + 1;
    EXPECT_EQ(message["lineNum"], 2);
    EXPECT_EQ(message["offset"], at);
    EXPECT_EQ(message["linePos"], at - line_start + 1);
    // The span covers the unknown name: missing_name has 12 characters.
    EXPECT_EQ(message["length"], 12);
  }
}

TEST_F(WirePipelinesTest, PlacingASpan) {
  // "a" U+1F600 "b\n" "c" U+1F600 " x": the smiley is 4 bytes and 2 UTF-16 units.
  const std::string text = "a\xF0\x9F\x98\x80" "b\nc\xF0\x9F\x98\x80 x\xC3\xA9";
  const struct {
    uint64_t offset;
    uint64_t length;
    CompileMessage expected;
  } cases[] = {
      {13, 1, {"m", 2, 5, 9, 1}},    // "x"
      {7, 9, {"m", 2, 1, 5, 6}},     // "c" to the end, cut at the text's end
      {1, 4, {"m", 1, 2, 1, 2}},     // the smiley
      {2, 1, {"m", 0, 0, 0, 0}},     // inside the smiley
      {15, 1, {"m", 0, 0, 0, 0}},    // inside the last character
      {0, 0, {"m", 1, 1, 0, 0}},
      {99, 3, {"m", 2, 7, 11, 0}},   // past the end: at the end
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PlaceMessage("m", text, c.offset, c.length), c.expected) << c.offset;
  }
  EXPECT_EQ(CompileMessageJson({"bad", 1, 2, 3, 4}).dump(),
            R"({"type":"error","message":"bad","lineNum":1,"linePos":2,"offset":3,"length":4})");
}

TEST_F(WirePipelinesTest, CompileInfoWaitsForItsJob) {
  Build({{"ZANTREL_WIRE_PIPES", "1"}});
  std::latch release(1);
  // Occupies the single worker until the latch opens, so the two module jobs created next cannot
  // start. The job refers to the latch on this test's stack, so it has to be released and finished
  // before the test returns.
  wire_->StartPipeJob(60, [&release] {
    release.wait();
    return PipeJobResult{};
  });
  Create(8, 40, R"({"code":"fn main( {}"})");
  Create(8, 41, R"({"code":"fn other( {}"})");
  Put(Record(kOpCompInfo, {40, 1}));
  Put(Record(kOpCompInfo, {41, 2}));
  Flush();
  wire_->Pump();
  // Neither Flush() nor Pump() blocks on the jobs: the requests are set aside and counted as
  // pending.
  EXPECT_TRUE(CompileInfos().empty());
  EXPECT_EQ(wire_->pending_cinfo_count(), 2u);
  // Read before the release: a wake that comes between the release and the wait below would
  // otherwise be missed.
  const uint32_t wakes = wakes_.load();
  release.count_down();
  wire_->AwaitPipeJob(41);
  WaitForWakeAfter(wakes);
  // The finished jobs only wake the host; the waiting answers are posted by this Pump().
  wire_->Pump();
  const std::vector<std::string> infos = CompileInfos();
  ASSERT_EQ(infos.size(), 2u);
  // "[]" would mean the request was answered without the messages its job produced.
  EXPECT_NE(infos[0], "[]");
  EXPECT_NE(infos[1], "[]");
  EXPECT_EQ(wire_->pending_cinfo_count(), 0u);
}

TEST_F(WirePipelinesTest, ADeviceReplacementAnswersWaitingRequests) {
  Build({{"ZANTREL_WIRE_PIPES", "1"}});
  std::latch release(1);
  wire_->StartPipeJob(60, [&release] {
    release.wait();
    return PipeJobResult{};
  });
  Create(8, 40, R"({"code":"fn main( {}"})");
  Put(Record(kOpCompInfo, {40, 1}));
  Flush();
  EXPECT_EQ(wire_->pending_cinfo_count(), 1u);
  // Must not wait for the job: the worker is still held by the latch, so waiting here would hang
  // the test.
  wire_->ResetPipelineState();
  // Answered at once with what the slot holds: the job has not written it yet.
  EXPECT_EQ(CompileInfos(), std::vector<std::string>{"[]"});
  EXPECT_EQ(wire_->pending_cinfo_count(), 0u);
  EXPECT_FALSE(wire_->compile_info(40));
  // The latch lives on this stack, so the worker is released and job 40 awaited before the test
  // returns.
  release.count_down();
  wire_->AwaitPipeJob(40);
}

// A pipeline job is noted against the ids its descriptor names as numbers, and only those.
TEST_F(WirePipelinesTest, JobsAreNotedAgainstNumericIds) {
  Build({{"ZANTREL_WIRE_PIPES", "1"}});
  Create(9, 41, R"({"layout":21,"vertex":{"module":23,"entryPoint":"vs"},"fragment":)"
                R"({"module":23,"entryPoint":"fs","targets":[{"format":"rgba8unorm"}]}})");
  Create(10, 42, R"({"layout":"auto","compute":{"module":23,"entryPoint":"cs"}})");
  Flush();
  EXPECT_EQ(wire_->job_hold_count(21), 1u);
  // Each mention counts, not each pipeline: pipeline 41 names module 23 for both stages and
  // pipeline 42 once, which makes 3. Layout 21 is named once, and "auto" adds nothing.
  EXPECT_EQ(wire_->job_hold_count(23), 3u);
  // Taking the holds hands them to the caller and leaves the id with none. The jobs themselves are
  // not cancelled, as the finished pipelines below show.
  const std::vector<std::shared_ptr<PipeJobSlot>> holds = wire_->TakeJobHolds(23);
  EXPECT_EQ(holds.size(), 3u);
  EXPECT_EQ(wire_->job_hold_count(23), 0u);
  for (uint32_t id = 41; id <= 42; ++id) wire_->AwaitPipeJob(id);
  EXPECT_TRUE(std::get<gpu::RenderPipelineHandle>(wire_->Slot(41)));
  EXPECT_TRUE(std::get<gpu::ComputePipelineHandle>(wire_->Slot(42)));
  wire_->Pump();
  EXPECT_TRUE(Errors().empty());
  // Without workers there is no job to note.
  Build({{"ZANTREL_WIRE_PIPES", "0"}});
  Create(10, 42, R"({"layout":21,"compute":{"module":23,"entryPoint":"cs"}})");
  Flush();
  EXPECT_EQ(wire_->job_hold_count(21), 0u);
}

// GET_BGL on a pipeline whose job may still run waits for it; the implicit layout it gives
// feeds a bind group.
TEST_F(WirePipelinesTest, LayoutsOfAPipelineStillCompiling) {
  Build({{"ZANTREL_WIRE_PIPES", "1"}});
  Create(10, 41, R"({"layout":"auto","compute":{"module":23,"entryPoint":"cs"}})");
  // Asks for group 0 of pipeline 41 and stores the layout under id 50. The next record already
  // names 50, so the slot has to be filled while this record is decoded and not at a later Pump().
  Put(Record(kOpGetBindGroupLayout, {41, 0, 50, 1}));
  Create(7, 51, R"({"layout":50,"entries":[{"binding":0,"resource":{"buffer":16,"size":16}}]})");
  // All three records go in one flush, so nothing in the test itself gives the pipeline's job time
  // to finish first.
  Flush();
  wire_->Pump();
  EXPECT_TRUE(Errors().empty());
  EXPECT_TRUE(std::get<gpu::BindGroupLayoutHandle>(wire_->Slot(50)));
  EXPECT_TRUE(std::get<gpu::BindGroupHandle>(wire_->Slot(51)));
  EXPECT_TRUE(std::get<gpu::ComputePipelineHandle>(wire_->Slot(41)));
}

}  // namespace
}  // namespace zantrel_host::wire
