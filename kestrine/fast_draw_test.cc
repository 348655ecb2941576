// The per-draw fast roads on Dawn's Null back end: every wrapped method, called the same way
// through the installed wrapper and through the full method on a fresh encoder, throws and
// reports the same things in the same order (the implementation's finish errors name the values
// it recorded), and takes the op, declines or skips it where the road's rules say; optimised
// loops reach the ops' fast entries; the wrappers keep the shape of the methods they replace;
// and the ops called directly keep their slow-entry rules.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "kestrine/command_encoder_messages.h"
#include "kestrine/fast_draw_messages.h"
#include "kestrine/fast_draw_script.h"
#include "kestrine/fast_draw_test_support.h"
#include "kestrine/gpu_script_fixture.h"
#include "kestrine/render_pass_messages.h"

namespace kestrine {
namespace {

// Gives each test a script context in which kFastDrawScene has already run, and CheckRoads, which
// plays one sequence of calls through the wrappers and then through the full methods and compares
// the two logs. Errors that a test provokes have to land in a validation error scope, because
// TearDown fails on any that reached the uncaptured list.
class FastDrawTest : public testing::GpuScriptTest {
 protected:
  // The extension has to be registered before SetUp runs the scene script, because that script
  // reads Object.keys(fastOps) while it executes and later calls fastDrawCounts and fullMethods.
  void AddExtensions(std::vector<zrt::Extension>& extensions) override {
    extensions.push_back(testing::FastDrawTestExtension());
  }

  void SetUp() override {
    GpuScriptTest::SetUp();
    // An ASSERT in the base SetUp returns from that function alone, so without this check the
    // scene script would still be run on a fixture that did not come up.
    if (HasFatalFailure()) return;
    // The script returns 'ok' as its last statement, so any other text means that it did not reach
    // its end and the globals the tests use may be absent.
    ASSERT_EQ(Run(testing::kFastDrawScene), "ok");
  }

  void TearDown() override {
    // This has to run while the script context still exists, hence before the base TearDown. A
    // non-empty list means that an error was raised outside the error scopes, even if the test's
    // own expectations passed.
    EXPECT_EQ(Run("return uncaptured.join(' / ')"), "");
    GpuScriptTest::TearDown();
  }

  // One sequence of calls on a fresh recording object of `kind` (see kFastDrawScene).
  struct Case {
    // Split at the space by openTarget: "render finished" gives the base "render" and the state
    // "finished". It is pasted between single quotes in the script.
    const char* kind;
    // Pasted as source, so it can use the scene's globals directly. Calls are awaited because a
    // log entry is added only after its error scope has been popped; without the await, entries
    // could land after those of closeTarget.
    const char* steps;             // body of `async (call, t) => { ... }`
    // Ops are listed in the order of the keys of fastOps, not in call order: drawIndirect followed
    // by draw gives the draw op first. Calls are fast plus slow entries, sampled around the steps
    // alone, so closeTarget adds nothing. An empty string means that no op was reached.
    const char* ops;               // the fast ops the fast road reached: "<op> <calls>/<declined>"
    // Looked up in the JSON text of the whole fast log, the closing steps included, so it is not
    // tied to one call. The view does not own its text, which must outlive the CheckRoads call.
    std::string_view expect = {};  // a text the log must hold
  };

  // Checks three things per case: both roads log the same, the fast road reaches the stated ops,
  // and the full road reaches none. The ASSERT leaves only this function, so a result that is not
  // JSON skips the rest of the list passed in, while the calling test carries on.
  void CheckRoads(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.kind) + ": " + c.steps);
      // compareRoads opens a new target for each road, so state set on the fast road's encoder
      // cannot leak into the full road's run.
      const std::string result = Run(std::string("return compareRoads('") + c.kind +
                                     "', async (call, t) => {" + c.steps + "});");
      // With exceptions turned off, the parser returns a discarded value for text that is not
      // JSON. The next check then prints that text, which is where the message of a failed script
      // would show.
      const auto roads = nlohmann::json::parse(result, nullptr, false);
      ASSERT_FALSE(roads.is_discarded()) << result;
      // The logs also hold the open, end and finish steps. That matters because many encoder
      // errors are reported at finish, where the message prints the recorded arguments; equal
      // finish entries thus show that both roads recorded the same values.
      EXPECT_EQ(roads["fast"]["log"], roads["full"]["log"]);
      EXPECT_EQ(roads["fast"]["ops"], c.ops);
      // If a full method went through an op, the comparison above would test the op against
      // itself, so the list for this road has to be empty.
      EXPECT_EQ(roads["full"]["ops"], "");
      if (!c.expect.empty()) {
        // The search uses the compact dump, in which quotes and backslashes are escaped, so an
        // expected text should contain neither. The indented dump is for the failure message.
        EXPECT_NE(roads["fast"]["log"].dump().find(c.expect), std::string::npos)
            << roads["fast"]["log"].dump(1);
      }
    }
  }
};

constexpr std::string_view kPassEnded = msg::kRenderPassEnded;
constexpr std::string_view kEncodingEnded = msg::kEncodingEnded;
// Matches how the script's scoped helper logs an exception: "threw", the constructor's name, a
// colon and the message.
constexpr std::string_view kThrewType = "threw TypeError";

// The binding's own states: an ended render pass declines (the full method reports it); a pass
// begun on a finished or locked encoder, an ended compute pass and a finished bundle encoder
// are the ops' own reports, the same texts, and nothing is recorded.
TEST_F(FastDrawTest, EncoderStates) {
  // Read "1/1" as one op call that declined, so that the full method ran, and "1/0" as one that
  // the op dealt with itself. The long render case makes eight calls but lists seven ops, since
  // drawIndirect and drawIndexedIndirect share one and give 2/2. The arguments also pick the op:
  // [256] takes the single-offset op, while [0, 0] and a Uint32Array range of length 1 take the
  // array op. The direct end or finish in the steps is repeated by closeTarget, and both roads
  // must log that second one alike too.
  CheckRoads({
      {"render", "t.target.end(); await call('draw', 3);", "op_webgpu_rpass_draw 1/1", kPassEnded},
      {"render", "t.target.end(); await call('setPipeline', renderPipelines[0]);",
       "op_webgpu_rpass_set_pipeline 1/1", kPassEnded},
      {"render", "t.target.end(); await call('setBindGroup', 0, bindGroups[0], [256]);",
       "op_webgpu_rpass_set_bind_group 1/1", kPassEnded},
      {"render", "t.target.end(); await call('setBindGroup', 0, bindGroups[0], [0, 0]);",
       "op_webgpu_rpass_set_bind_group_arr 1/1", kPassEnded},
      {"render",
       "t.target.end(); await call('setVertexBuffer', 0, vertexBuffer);"
       "await call('setIndexBuffer', indexBuffer, 'uint16');"
       "await call('drawIndexed', 3); await call('drawIndirect', indirectBuffer, 0);"
       "await call('drawIndexedIndirect', indirectBuffer, 0);"
       "await call('setViewport', 0, 0, 1, 1, 0, 1); await call('setScissorRect', 0, 0, 1, 1);"
       "await call('setStencilReference', 1);",
       "op_webgpu_rpass_set_vertex_buffer 1/1, op_webgpu_rpass_set_index_buffer 1/1, "
       "op_webgpu_rpass_draw_indexed 1/1, op_webgpu_rpass_draw_indirect 2/2, "
       "op_webgpu_rpass_set_viewport 1/1, op_webgpu_rpass_set_scissor_rect 1/1, "
       "op_webgpu_rpass_set_stencil_reference 1/1",
       kPassEnded},
      {"render finished", "await call('draw', 3);", "op_webgpu_rpass_draw 1/0", kEncodingEnded},
      {"render finished", "await call('setBindGroup', 0, bindGroups[0], new Uint32Array(1), 0, 1);",
       "op_webgpu_rpass_set_bind_group_arr 1/0", kEncodingEnded},
      {"render locked", "await call('setPipeline', renderPipelines[0]); await call('draw', 3);",
       "op_webgpu_rpass_set_pipeline 1/0, op_webgpu_rpass_draw 1/0", kEncodingEnded},
      {"compute", "t.target.end(); await call('dispatchWorkgroups', 1);",
       "op_webgpu_cpass_dispatch 1/0", kEncodingEnded},
      {"compute",
       "t.target.end(); await call('setPipeline', computePipelines[0]);"
       "await call('setBindGroup', 0, computeBindGroup, [0]);"
       "await call('dispatchWorkgroupsIndirect', indirectBuffer, 0);",
       "op_webgpu_cpass_set_pipeline 1/0, op_webgpu_cpass_set_bind_group 1/0, "
       "op_webgpu_cpass_dispatch_indirect 1/0",
       kEncodingEnded},
      {"compute finished", "await call('dispatchWorkgroups', 1);", "op_webgpu_cpass_dispatch 1/0",
       kEncodingEnded},
      {"compute locked", "await call('setBindGroup', 0, computeBindGroup, [0, 0]);",
       "op_webgpu_cpass_set_bind_group_arr 1/0", kEncodingEnded},
      {"bundle", "t.target.finish(); await call('draw', 3);", "op_webgpu_bundle_draw 1/0",
       kEncodingEnded},
      {"bundle",
       "t.target.finish(); await call('setPipeline', renderPipelines[0]);"
       "await call('setBindGroup', 0, bindGroups[0]);"
       "await call('setVertexBuffer', 0, vertexBuffer);"
       "await call('setIndexBuffer', indexBuffer, 'uint32'); await call('drawIndexed', 3);",
       "op_webgpu_bundle_set_pipeline 1/0, op_webgpu_bundle_set_bind_group 1/0, "
       "op_webgpu_bundle_set_vertex_buffer 1/0, op_webgpu_bundle_set_index_buffer 1/0, "
       "op_webgpu_bundle_draw_indexed 1/0",
       kEncodingEnded},
  });
}

// A wrapper called on an object of another class, or on a plain object that inherits from the
// prototype: the op declines and the full method throws its receiver error.
TEST_F(FastDrawTest, WrongReceivers) {
  // The arguments are valid for the method called, so a decline comes from the receiver alone;
  // null, for instance, is a group that setBindGroup accepts. In the render case draw is tried on
  // a compute pass, on an object inheriting from the real pass and on undefined, which makes 3/3,
  // and the number 7 gives the stencil op its 1/1. The extra compute pass belongs to an encoder of
  // its own, so it does not lock the one under test.
  CheckRoads({
      {"render",
       "const c = device.createCommandEncoder(); const other = c.beginComputePass();"
       "await call.on(other, 'draw', 3); await call.on(Object.create(t.target), 'draw', 3);"
       "await call.on(undefined, 'draw', 3); await call.on(7, 'setStencilReference', 1);"
       "other.end();",
       "op_webgpu_rpass_draw 3/3, op_webgpu_rpass_set_stencil_reference 1/1",
       "threw TypeError: expected GPURenderPassEncoder"},
      {"compute",
       "await call.on(Object.create(GPUComputePassEncoder.prototype), 'dispatchWorkgroups', 1);"
       "await call.on(bindGroups[0], 'setPipeline', computePipelines[0]);",
       "op_webgpu_cpass_set_pipeline 1/1, op_webgpu_cpass_dispatch 1/1",
       "threw TypeError: expected GPUComputePassEncoder"},
      {"bundle",
       "await call.on(renderPipelines[0], 'setBindGroup', 0, null);"
       "await call.on({}, 'drawIndexed', 3);",
       "op_webgpu_bundle_set_bind_group 1/1, op_webgpu_bundle_draw_indexed 1/1",
       "threw TypeError: expected GPURenderBundleEncoder"},
  });
}

// The wrapper does not check the pipeline's type: a missing argument, null, a plain object and a
// pipeline of the other kind all reach the op, which declines so that the full method can throw. A
// pipeline set twice on a bundle still counts as an op call, hence 3/0 for three calls; that
// nothing extra is recorded has to hold equally on both roads.
TEST_F(FastDrawTest, SetPipeline) {
  // Draw(3, 2, 1, 1) is refused because no bind group or vertex buffer was set, which is what
  // makes the finish error print the four numbers. "Dispatch" with a capital cannot match the
  // logged call name dispatchWorkgroups, so it has to come from an error message.
  CheckRoads({
      // The first refused command names its values in the finish error.
      {"render", "await call('setPipeline', renderPipelines[0]); await call('draw', 3, 2, 1, 1);",
       "op_webgpu_rpass_set_pipeline 1/0, op_webgpu_rpass_draw 1/0", "Draw(3, 2, 1, 1)"},
      {"render", "await call('setPipeline', computePipelines[0]);",
       "op_webgpu_rpass_set_pipeline 1/1", kThrewType},
      {"render", "await call('setPipeline'); await call('setPipeline', null);",
       "op_webgpu_rpass_set_pipeline 2/2", kThrewType},
      {"compute",
       "await call('setPipeline', computePipelines[1]); await call('dispatchWorkgroups', 2);",
       "op_webgpu_cpass_set_pipeline 1/0, op_webgpu_cpass_dispatch 1/0", "Dispatch"},
      {"compute", "await call('setPipeline', renderPipelines[0]);",
       "op_webgpu_cpass_set_pipeline 1/1", kThrewType},
      // The bundle keeps its current pipeline: setting it again records nothing, on both roads.
      {"bundle",
       "await call('setPipeline', renderPipelines[0]); await call('setPipeline', "
       "renderPipelines[0]);"
       "await call('setPipeline', renderPipelines[1]); await call('draw', 3);",
       "op_webgpu_bundle_set_pipeline 3/0, op_webgpu_bundle_draw 1/0"},
      {"bundle", "await call('setPipeline', {});", "op_webgpu_bundle_set_pipeline 1/1", kThrewType},
  });
}

// The offsets roads of setBindGroup. The bind groups' one binding takes a dynamic offset, so
// the implementation's finish errors name the count and the values it recorded.
TEST_F(FastDrawTest, SetBindGroup) {
  // All three encoder classes have setBindGroup, and the same table of argument lists has to hold
  // for each, with the op prefix and the group swapped.
  const std::vector<const char*> kinds = {"render", "compute", "bundle"};
  for (const char* kind : kinds) {
    const std::string prefix = std::string(kind) == "render"    ? "op_webgpu_rpass"
                               : std::string(kind) == "compute" ? "op_webgpu_cpass"
                                                                : "op_webgpu_bundle";
    // Reached when there is no offset list or when it is a plain array of exactly one usable
    // number. An explicit null group is recorded by it; an undefined one makes it decline.
    const std::string one = prefix + "_set_bind_group";
    // Reached by an empty plain array, by plain arrays of 2 to 16 usable numbers, and by a
    // Uint32Array with a start and a length, even when that length is 0 or 1.
    const std::string arr = prefix + "_set_bind_group_arr";
    // Both groups have one dynamic binding, so the expected counts in the finish errors are the
    // same for every kind, although the compute group also holds a storage buffer.
    const std::string group = std::string(kind) == "compute" ? "computeBindGroup" : "bindGroups[0]";
    // The table below keeps a view of this string, so it has to stay alive until the loop over the
    // cases is done.
    const std::string range_error =
        "threw RangeError: " + std::string(msg::kDynamicOffsetsOutOfRange);
    // Wraps an argument list in one awaited call. Results can be concatenated to make a sequence,
    // as the cases with two or more calls do.
    auto steps = [&](const std::string& args) {
      return "await call('setBindGroup', " + args + ");";
    };
    // Case holds raw pointers, but these texts are assembled at run time. This struct owns them,
    // so the pointers handed to CheckRoads stay valid for as long as the table lives.
    struct Owned {
      std::string steps;
      std::string ops;
      std::string_view expect;
    };
    // Offsets have to be multiples of 256 here, so 4, 8 and 12 are refused and the error shows
    // which word was read: start 1 of [0, 8, 512, 0] gives 8, and start 0 of a subarray that skips
    // one element gives 12. The plain array limit lies between 16, which takes the op, and 17,
    // which does not; a typed range of 20 still takes it. With 4 elements, start 4 and length 0 is
    // a legal empty range, while 2 + 3 = 5 and start 5 are out of range. A fraction goes to the
    // full method, which records 1.5 as 1.
    const std::vector<Owned> cases = {
        // An index and a group: the one-offset op with no offsets.
        {steps("0, " + group), one + " 1/0", "dynamic offsets (0)"},
        // The index alone: the full method (the group is then none).
        {steps("0"), "", {}},
        {steps("0, null"), one + " 1/0", {}},
        {steps("0, undefined"), one + " 1/1", {}},
        {steps("0, " + group + ", []"), arr + " 1/0", "dynamic offsets (0)"},
        {steps("0, " + group + ", [4]"), one + " 1/0", "(4)"},
        {steps("0, " + group + ", [256]") + steps("0, " + group + ", [512]"), one + " 2/0", {}},
        {steps("0, " + group + ", [256, 8]"), arr + " 1/0", "dynamic offsets (2)"},
        {steps("0, " + group + ", Array.from({ length: 16 }, (_, i) => 256 * i)"), arr + " 1/0",
         "dynamic offsets (16)"},
        {steps("0, " + group + ", Array.from({ length: 17 }, (_, i) => 256 * i)"), "",
         "dynamic offsets (17)"},
        {steps("0, " + group + ", [1, -1]"), "", kThrewType},
        {steps("0, " + group + ", [1.5]") + steps("0, " + group + ", ['4']"), "", "Offset[0] (1)"},
        {steps("0, " + group + ", [256, 1.5]"), "", "dynamic offsets (2)"},
        // A Uint32Array range: read in place, the same words on both roads.
        {steps("0, " + group + ", new Uint32Array([0, 8, 512, 0]), 1, 1"), arr + " 1/0", "(8)"},
        {steps("0, " + group + ", new Uint32Array([0, 12, 512, 0]).subarray(1), 0, 1"),
         arr + " 1/0", "(12)"},
        {steps("0, " + group + ", new Uint32Array(4), 4, 0"), arr + " 1/0", "dynamic offsets (0)"},
        {steps("0, " + group + ", new Uint32Array(4), 2, 3"), "", range_error},
        {steps("0, " + group + ", new Uint32Array(4), 5, 0"), "", "threw RangeError"},
        {steps("0, " + group + ", new Uint32Array(4), 1"), "", kThrewType},
        {steps("0, " + group + ", new Int32Array([16]), 0, 1"), "", "(16)"},
        {steps("0, " + group + ", new Uint32Array(64).fill(256), 0, 20"), arr + " 1/0",
         "dynamic offsets (20)"},
        {steps("-1, " + group) + steps("4294967296, " + group) + steps("null, " + group), "",
         kThrewType},
        {steps("0, " + group + ", 3"), "", kThrewType},
        {steps("0, {}, [0]"), one + " 1/1", kThrewType},
        {steps("0, " + group + ", [0]") + steps("0, " + group + ", [0]") + steps("1, null") +
             steps("1, null"),
         one + " 4/0",
         {}},
    };
    for (const Owned& c : cases) {
      // One case per call, so a result that fails to parse ends that case alone and the remaining
      // ones still run.
      CheckRoads({{kind, c.steps.c_str(), c.ops.c_str(), c.expect}});
    }
  }
}

TEST_F(FastDrawTest, SetVertexBuffer) {
  // Compute passes have no vertex buffers, so two kinds are enough. Both must follow the same
  // rules, with different ops.
  for (const char* kind : {"render", "bundle"}) {
    const std::string op = std::string(kind) == "render" ? "op_webgpu_rpass_set_vertex_buffer"
                                                         : "op_webgpu_bundle_set_vertex_buffer";
    struct Owned {
      std::string steps;
      std::string ops;
      std::string_view expect;
    };
    // The buffer has 256 bytes, so offset 260 lies past its end and 8 + 1024 is too long; the op
    // records both and the error comes at finish. Numbers are checked before the op: 1.5, 2 to the
    // power 53 (one above the largest safe integer), a negative size and slot -1 all leave the op
    // list empty. The buffer is checked by the op: an explicit null is recorded, whereas a missing
    // argument or a plain object is declined.
    const std::vector<Owned> cases = {
        {"await call('setVertexBuffer', 0, vertexBuffer);", op + " 1/0", {}},
        {"await call('setVertexBuffer', 0, null);", op + " 1/0", {}},
        // A size of 0 is the rest of the buffer on both roads: the range below does not fit.
        {"await call('setVertexBuffer', 0, vertexBuffer, 260, 0);", op + " 1/0", "260"},
        {"await call('setVertexBuffer', 1, vertexBuffer, 8, 1024);", op + " 1/0", "1024"},
        {"await call('setVertexBuffer', 0, indexBuffer);", op + " 1/0", "Vertex"},
        {"await call('setVertexBuffer', 0, vertexBuffer, 1.5);"
         "await call('setVertexBuffer', 0, vertexBuffer, 2 ** 53);"
         "await call('setVertexBuffer', 0, vertexBuffer, 8, -1);"
         "await call('setVertexBuffer', -1, vertexBuffer);",
         "", kThrewType},
        {"await call('setVertexBuffer', 0, vertexBuffer, null, true);", "", {}},
        {"await call('setVertexBuffer', 0, {});", op + " 1/1", kThrewType},
        {"await call('setVertexBuffer', 0);", op + " 1/1", kThrewType},
    };
    for (const Owned& c : cases) CheckRoads({{kind, c.steps.c_str(), c.ops.c_str(), c.expect}});
  }
}

TEST_F(FastDrawTest, SetIndexBuffer) {
  // As with vertex buffers, the render pass and the bundle encoder are the two classes that have
  // this method.
  for (const char* kind : {"render", "bundle"}) {
    const std::string op = std::string(kind) == "render" ? "op_webgpu_rpass_set_index_buffer"
                                                         : "op_webgpu_bundle_set_index_buffer";
    struct Owned {
      std::string steps;
      std::string ops;
      std::string_view expect;
    };
    // The index buffer has 64 bytes. Offset 2 is not a multiple of the 4 bytes of a uint32 index,
    // and 8 + 128 = 136 runs past the end; both are recorded by the op and refused later. An
    // unknown or missing format is caught before the op, so the list stays empty, whereas null in
    // place of the buffer gets as far as the op and is declined, since this method has no call
    // that clears the binding.
    const std::vector<Owned> cases = {
        {"await call('setIndexBuffer', indexBuffer, 'uint16');", op + " 1/0", {}},
        {"await call('setIndexBuffer', indexBuffer, 'uint32', 4);", op + " 1/0", {}},
        {"await call('setIndexBuffer', indexBuffer, 'uint32', 2);", op + " 1/0", "2"},
        {"await call('setIndexBuffer', indexBuffer, 'uint16', 8, 0);"
         "await call('setIndexBuffer', indexBuffer, 'uint16', 8, 128);",
         op + " 2/0", "128"},
        {"await call('setIndexBuffer', vertexBuffer, 'uint16');", op + " 1/0", "Index"},
        {"await call('setIndexBuffer', indexBuffer, 'uint8');"
         "await call('setIndexBuffer', indexBuffer);"
         "await call('setIndexBuffer', indexBuffer, 'uint16', -4);",
         "", kThrewType},
        {"await call('setIndexBuffer', null, 'uint16');", op + " 1/1", kThrewType},
    };
    for (const Owned& c : cases) CheckRoads({{kind, c.steps.c_str(), c.ops.c_str(), c.expect}});
  }
}

TEST_F(FastDrawTest, Draw) {
  // The table is run for both classes that can draw, because each has an op of its own that must
  // fill in the same defaults.
  for (const char* kind : {"render", "bundle"}) {
    const std::string op =
        std::string(kind) == "render" ? "op_webgpu_rpass_draw" : "op_webgpu_bundle_draw";
    struct Owned {
      std::string steps;
      std::string ops;
      std::string_view expect;
    };
    // No pipeline is set in the one-call cases, so the draw is refused and the finish error prints
    // what was recorded. Left-out or undefined arguments become 1 instance and first values of 0,
    // and -0 passes the check as 0. The full method turns '3', true, null into 3, 1, 0. In the
    // last case the 256-byte buffer holds 32 vertices of 8 bytes: draw(3, 2, 1, 1) reads vertices
    // 1 to 3 and fits, while draw(33) needs 264 bytes, so the error names 33.
    const std::vector<Owned> cases = {
        {"await call('draw', 3);", op + " 1/0", "Draw(3, 1, 0, 0)"},
        {"await call('draw', 4294967295, 4294967295, 7, 9);", op + " 1/0",
         "Draw(4294967295, 4294967295, 7, 9)"},
        {"await call('draw', 3, undefined, undefined, 2);", op + " 1/0", "Draw(3, 1, 0, 2)"},
        {"await call('draw', -0, -0);", op + " 1/0", "Draw(0, 0, 0, 0)"},
        // Numbers the checks refuse go to the full method, which converts or throws.
        {"await call('draw', 1.5);", "", "Draw(1, 1, 0, 0)"},
        {"await call('draw', '3', true, null);", "", "Draw(3, 1, 0, 0)"},
        {"await call('draw', new Number(5));", "", "Draw(5, 1, 0, 0)"},
        {"await call('draw', -1); await call('draw', 4294967296); await call('draw', NaN);"
         "await call('draw'); await call('draw', 3, Infinity); await call('draw', 3n);",
         "", kThrewType},
        {"await call('setPipeline', renderPipelines[0]);"
         "await call('setBindGroup', 0, bindGroups[0], [0]);"
         "await call('setVertexBuffer', 0, vertexBuffer); await call('draw', 3, 2, 1, 1);"
         "await call('draw', 33);",
         "op_webgpu_" + std::string(std::string(kind) == "render" ? "rpass" : "bundle") +
             "_set_pipeline 1/0, op_webgpu_" +
             std::string(std::string(kind) == "render" ? "rpass" : "bundle") +
             "_set_bind_group 1/0, op_webgpu_" +
             std::string(std::string(kind) == "render" ? "rpass" : "bundle") +
             "_set_vertex_buffer 1/0, " + op + " 2/0",
         "33"},
    };
    for (const Owned& c : cases) CheckRoads({{kind, c.steps.c_str(), c.ops.c_str(), c.expect}});
  }
}

TEST_F(FastDrawTest, DrawIndexed) {
  // The base vertex is the one signed argument, which is why this method needs bounds of its own
  // beside those tested for draw.
  for (const char* kind : {"render", "bundle"}) {
    const std::string op = std::string(kind) == "render" ? "op_webgpu_rpass_draw_indexed"
                                                         : "op_webgpu_bundle_draw_indexed";
    struct Owned {
      std::string steps;
      std::string ops;
      std::string_view expect;
    };
    // The error prints index count, instance count, first index, base vertex and first instance,
    // in that order. Both ends of the signed range, -2147483648 and 2147483647, go through the op;
    // one step past either end leaves the op list empty and the full method throws. A base vertex
    // of -5.5 also skips the op, but is truncated towards zero to -5. A first index of -1 is
    // refused because that argument is unsigned.
    const std::vector<Owned> cases = {
        {"await call('drawIndexed', 3, 1, 0, -5);", op + " 1/0", "DrawIndexed(3, 1, 0, -5, 0)"},
        {"await call('drawIndexed', 3);", op + " 1/0", "DrawIndexed(3, 1, 0, 0, 0)"},
        {"await call('drawIndexed', 6, 2, 4, 2147483647, 4294967295);", op + " 1/0",
         "DrawIndexed(6, 2, 4, 2147483647, 4294967295)"},
        {"await call('drawIndexed', 6, 2, 4, -2147483648);", op + " 1/0",
         "DrawIndexed(6, 2, 4, -2147483648, 0)"},
        {"await call('drawIndexed', 3, 1, 0, -5.5);", "", "DrawIndexed(3, 1, 0, -5, 0)"},
        {"await call('drawIndexed', 3, 1, 0, 2147483648);"
         "await call('drawIndexed', 3, 1, -1); await call('drawIndexed', 3, 1, 0, -2147483649);",
         "", kThrewType},
    };
    for (const Owned& c : cases) CheckRoads({{kind, c.steps.c_str(), c.ops.c_str(), c.expect}});
  }
}

// Shows who refuses what: the wrapper's number checks leave the op list empty, a wrong buffer
// object makes the op decline, and values that are well formed but illegal are recorded and
// reported by the implementation.
TEST_F(FastDrawTest, RenderPassOnlyMethods) {
  // Both indirect draws count under one op, so two calls with bad buffers give 2/2. Viewport
  // numbers must fit a 32-bit float: 1e30 does and is refused later for its width, while 1e39 is
  // above the float maximum of about 3.4e38 and throws at once. The string '16' skips the op but
  // is converted by the full method. The scissor rectangle 4 + 16 = 20 exceeds the 16-pixel
  // target. Stencil reference 511 is accepted although the attachment has 8 stencil bits.
  CheckRoads({
      {"render", "await call('drawIndirect', indirectBuffer, 4); await call('draw', 1);",
       "op_webgpu_rpass_draw 1/0, op_webgpu_rpass_draw_indirect 1/0", "DrawIndirect"},
      {"render", "await call('drawIndexedIndirect', indirectBuffer, 8);",
       "op_webgpu_rpass_draw_indirect 1/0", "DrawIndexedIndirect([Buffer (unlabeled)], 8)"},
      {"render", "await call('drawIndirect', indirectBuffer, 2);",
       "op_webgpu_rpass_draw_indirect 1/0", "DrawIndirect([Buffer (unlabeled)], 2)"},
      {"render", "await call('drawIndirect', vertexBuffer, 0);",
       "op_webgpu_rpass_draw_indirect 1/0", "Indirect"},
      {"render",
       "await call('drawIndirect', indirectBuffer, 9007199254740992);"
       "await call('drawIndexedIndirect', indirectBuffer, -4);"
       "await call('drawIndirect', indirectBuffer);",
       "", kThrewType},
      {"render", "await call('drawIndirect', {}, 0); await call('drawIndexedIndirect', null, 0);",
       "op_webgpu_rpass_draw_indirect 2/2", kThrewType},
      {"render", "await call('setViewport', 0, 0, 16, 16, 0, 1);",
       "op_webgpu_rpass_set_viewport 1/0"},
      {"render", "await call('setViewport', 0.25, 0.5, 8.75, 4, 0.125, 0.5);",
       "op_webgpu_rpass_set_viewport 1/0"},
      // Refused by the implementation: its texts carry the values it got.
      {"render", "await call('setViewport', 0, 0, 16, 16, 0, 2);",
       "op_webgpu_rpass_set_viewport 1/0", "2"},
      {"render", "await call('setViewport', 0, 0, 1e30, 16, 0, 1);",
       "op_webgpu_rpass_set_viewport 1/0", "width"},
      {"render",
       "await call('setViewport', 0, 0, 1e39, 1, 0, 1);"
       "await call('setViewport', 0, 0, NaN, 1, 0, 1);"
       "await call('setViewport', 0, 0, 16, 16, 0);",
       "", kThrewType},
      {"render", "await call('setViewport', 0, 0, 16, '16', 0, 1);", ""},
      {"render", "await call('setScissorRect', 0, 0, 16, 16);",
       "op_webgpu_rpass_set_scissor_rect 1/0"},
      {"render", "await call('setScissorRect', 4, 4, 16, 16);",
       "op_webgpu_rpass_set_scissor_rect 1/0", "16"},
      {"render",
       "await call('setScissorRect', 0, 0, -1, 1); await call('setScissorRect', 0, 0, 1);", "",
       kThrewType},
      {"render", "await call('setStencilReference', 511); await call('setStencilReference', 0);",
       "op_webgpu_rpass_set_stencil_reference 2/0"},
      {"render", "await call('setStencilReference', -1); await call('setStencilReference');", "",
       kThrewType},
  });
}

TEST_F(FastDrawTest, ComputePassOnlyMethods) {
  // The default limit is 65535 workgroups per dimension, so with pipeline and group set
  // dispatchWorkgroups(4, 2, 1) is valid and the error names the 70000 of the second call.
  // Indirect offset 4 is legal and fails just for want of a pipeline, whereas 2 is not a multiple
  // of 4; the op records both. The storage buffer lacks the INDIRECT usage, which is the
  // implementation's to report, but the number 0 is no buffer at all and makes the op decline.
  CheckRoads({
      {"compute", "await call('dispatchWorkgroups', 4);", "op_webgpu_cpass_dispatch 1/0",
       "Dispatch"},
      {"compute",
       "await call('setPipeline', computePipelines[0]);"
       "await call('setBindGroup', 0, computeBindGroup, [0]);"
       "await call('dispatchWorkgroups', 4, 2, 1); await call('dispatchWorkgroups', 70000);",
       "op_webgpu_cpass_set_pipeline 1/0, op_webgpu_cpass_set_bind_group 1/0, "
       "op_webgpu_cpass_dispatch 2/0",
       "70000"},
      {"compute",
       "await call('dispatchWorkgroups', 1.5); await call('dispatchWorkgroups', 1, null);", "",
       "Dispatch"},
      {"compute",
       "await call('dispatchWorkgroups', 1, 4294967296); await call('dispatchWorkgroups');", "",
       kThrewType},
      {"compute", "await call('dispatchWorkgroupsIndirect', indirectBuffer, 4);",
       "op_webgpu_cpass_dispatch_indirect 1/0",
       "DispatchWorkgroupsIndirect([Buffer (unlabeled)], 4)"},
      {"compute", "await call('dispatchWorkgroupsIndirect', indirectBuffer, 2);",
       "op_webgpu_cpass_dispatch_indirect 1/0",
       "DispatchWorkgroupsIndirect([Buffer (unlabeled)], 2)"},
      {"compute",
       "await call('dispatchWorkgroupsIndirect', indirectBuffer, -1);"
       "await call('dispatchWorkgroupsIndirect', indirectBuffer, 2 ** 53);",
       "", kThrewType},
      {"compute", "await call('dispatchWorkgroupsIndirect', storageBuffer, 0);",
       "op_webgpu_cpass_dispatch_indirect 1/0", "Indirect"},
      {"compute", "await call('dispatchWorkgroupsIndirect', 0, 0);",
       "op_webgpu_cpass_dispatch_indirect 1/1", kThrewType},
  });
}

// What the module installed: 11 render pass, 4 compute pass and 6 bundle encoder wrappers, each
// named like its method, with the full method's length and the property's attributes; the
// other methods are the classes' own.
TEST_F(FastDrawTest, WrappersKeepTheMethodsShape) {
  // The script adds a line for a wrapper only when something differs, so a good run leaves just
  // the three count lines. The attributes are compared with those of pushDebugGroup, a method that
  // is not wrapped. A wrapper must not have a prototype property, which an ordinary function
  // expression would bring along. The second number of each count covers all own properties
  // holding a function, so constructor is counted as well.
  EXPECT_EQ(Run(R"js(
    const wrapped = {
      GPURenderPassEncoder: ['setPipeline', 'setBindGroup', 'setVertexBuffer', 'setIndexBuffer',
        'draw', 'drawIndexed', 'drawIndirect', 'drawIndexedIndirect', 'setViewport',
        'setScissorRect', 'setStencilReference'],
      GPUComputePassEncoder: ['setPipeline', 'setBindGroup', 'dispatchWorkgroups',
        'dispatchWorkgroupsIndirect'],
      GPURenderBundleEncoder: ['setPipeline', 'setBindGroup', 'setVertexBuffer', 'setIndexBuffer',
        'draw', 'drawIndexed'],
    };
    const out = [];
    for (const [cls, names] of Object.entries(wrapped)) {
      const proto = globalThis[cls].prototype;
      // A method the module leaves alone: the attributes every method property had.
      const own = Object.getOwnPropertyDescriptor(proto, 'pushDebugGroup');
      const shown = (d) => `${d.writable}/${d.enumerable}/${d.configurable}`;
      for (const name of names) {
        const d = Object.getOwnPropertyDescriptor(proto, name);
        const full = fullMethods[cls][name];
        const lengthAttrs = Object.getOwnPropertyDescriptor(d.value, 'length');
        if (d.value.name !== name || d.value.length !== full.length ||
            shown(d) !== shown(own) || lengthAttrs.writable || !lengthAttrs.configurable ||
            d.value === full || 'prototype' in d.value) {
          out.push(`${cls}.${name}: ${d.value.name} ${d.value.length}/${full.length} ${shown(d)}`);
        }
      }
      const methods = Object.getOwnPropertyNames(proto).filter(
        (n) => typeof Object.getOwnPropertyDescriptor(proto, n).value === 'function');
      out.push(`${cls}: ${names.length} of ${methods.length}`);
    }
    return out.join('; ');
  )js"),
            "GPURenderPassEncoder: 11 of 21; GPUComputePassEncoder: 4 of 10; "
            "GPURenderBundleEncoder: 6 of 14");
  // Fixes the lengths as numbers, since the comparison above would still pass if a wrapper and its
  // full method changed together. The final false says that setBlendConstant, which is not in the
  // wrapped list, is not what fullMethods holds under that name.
  EXPECT_EQ(Run(R"js(
    const p = GPURenderPassEncoder.prototype;
    return [p.draw.length, p.drawIndexed.length, p.setBindGroup.length, p.setViewport.length,
            p.setIndexBuffer.length, GPUComputePassEncoder.prototype.dispatchWorkgroups.length,
            p.setBlendConstant === fullMethods.GPURenderPassEncoder.setBlendConstant].join();
  )js"),
            "1,1,0,6,2,0,false");
}

// Each op in a loop of an optimised function: every call reaches the op's fast entry.
TEST_F(FastDrawTest, HotLoopsTakeTheFastEntries) {
  // Builds a new function per loop, so type feedback from one body cannot affect the next. Two
  // runs of 100 warm it up, the third is compiled by V8 on entry, and the counters are read just
  // before it: the 200 warm-up calls are left out and all 5000 measured ones run in optimised
  // code. One slow call among them would show in the counts. Many loops record commands that are
  // invalid, so closing happens in an error scope and its log is dropped.
  ASSERT_EQ(Run(R"js(
    globalThis.hot = async (kind, op, body) => {
      const t = openTarget(kind);
      const f = new Function('t', 'n', 'scene', `for (let i = 0; i < n; ++i) { ${body} }`);
      %PrepareFunctionForOptimization(f);
      // Enough calls that the wrappers have feedback for their op calls before f is optimised.
      f(t, 100, globalThis);
      f(t, 100, globalThis);
      %OptimizeFunctionOnNextCall(f);
      const before = fastDrawCounts(op);
      f(t, 5000, globalThis);
      const after = fastDrawCounts(op);
      device.pushErrorScope('validation');
      await closeTarget(t, []);
      await device.popErrorScope();
      return after.map((v, i) => v - before[i]).join(' ');
    };
    return 'ok';
  )js"),
            "ok");
  struct Loop {
    const char* kind;
    // The only op whose counters are read; calls that the body makes to other ops go unnoticed.
    const char* op;
    // Pasted into a double-quoted script string, so it must use single quotes inside. It can use
    // t, n, scene and the loop counter i, which starts again from 0 in each of the three runs.
    const char* body;
    // The default fits a body with one call per turn. The body with drawIndirect and
    // drawIndexedIndirect makes two calls to a shared op, hence 10000.
    const char* counts = "5000 0 0";  // fast, slow, declined
  };
  // Arguments that change with i stay inside what the wrappers accept, since one refused value
  // would lower the fast count. The offset ranges begin at i & 3, so at most at 3, and with length
  // 2 end at element 5 of 6. In the drawIndexed loop, -(i & 7) is -0 at every eighth turn, which
  // must take the fast entry like any other integer.
  const Loop loops[] = {
      {"render", "op_webgpu_rpass_set_pipeline",
       "t.target.setPipeline(scene.renderPipelines[i & 1]);"},
      {"render", "op_webgpu_rpass_set_bind_group",
       "t.target.setBindGroup(0, scene.bindGroups[i & 1], [256 * (i & 1)]);"},
      {"render", "op_webgpu_rpass_set_bind_group", "t.target.setBindGroup(i & 3, null);"},
      {"render", "op_webgpu_rpass_set_bind_group_arr",
       "t.target.setBindGroup(0, scene.bindGroups[0], [0, 256, i & 1]);"},
      {"render", "op_webgpu_rpass_set_bind_group_arr",
       "t.target.setBindGroup(0, scene.bindGroups[0], scene.offsets, i & 3, 2);"},
      {"render", "op_webgpu_rpass_set_vertex_buffer",
       "t.target.setVertexBuffer(0, scene.vertexBuffer, 8 * (i & 3));"},
      {"render", "op_webgpu_rpass_set_index_buffer",
       "t.target.setIndexBuffer(scene.indexBuffer, (i & 1) ? 'uint16' : 'uint32', 4);"},
      {"render", "op_webgpu_rpass_draw", "t.target.draw(3, 1, i & 7, 0);"},
      {"render", "op_webgpu_rpass_draw_indexed", "t.target.drawIndexed(3, 1, 0, -(i & 7));"},
      {"render", "op_webgpu_rpass_draw_indirect",
       "t.target.drawIndirect(scene.indirectBuffer, 0); "
       "t.target.drawIndexedIndirect(scene.indirectBuffer, 4);",
       "10000 0 0"},
      {"render", "op_webgpu_rpass_set_viewport",
       "t.target.setViewport(0, 0, 16 - (i & 7), 16, 0, 1);"},
      {"render", "op_webgpu_rpass_set_scissor_rect", "t.target.setScissorRect(0, 0, i & 15, 16);"},
      {"render", "op_webgpu_rpass_set_stencil_reference", "t.target.setStencilReference(i);"},
      {"compute", "op_webgpu_cpass_set_pipeline",
       "t.target.setPipeline(scene.computePipelines[i & 1]);"},
      {"compute", "op_webgpu_cpass_set_bind_group",
       "t.target.setBindGroup(0, scene.computeBindGroup, [256 * (i & 1)]);"},
      {"compute", "op_webgpu_cpass_set_bind_group_arr",
       "t.target.setBindGroup(0, scene.computeBindGroup, scene.offsets, i & 3, 1);"},
      {"compute", "op_webgpu_cpass_dispatch", "t.target.dispatchWorkgroups((i & 3) + 1);"},
      {"compute", "op_webgpu_cpass_dispatch_indirect",
       "t.target.dispatchWorkgroupsIndirect(scene.indirectBuffer, 4 * (i & 3));"},
      {"bundle", "op_webgpu_bundle_set_pipeline",
       "t.target.setPipeline(scene.renderPipelines[i & 1]);"},
      {"bundle", "op_webgpu_bundle_set_bind_group",
       "t.target.setBindGroup(0, scene.bindGroups[i & 1], [0]);"},
      {"bundle", "op_webgpu_bundle_set_bind_group_arr",
       "t.target.setBindGroup(0, scene.bindGroups[0], [256, 0, 0]);"},
      {"bundle", "op_webgpu_bundle_set_vertex_buffer", "t.target.setVertexBuffer(i & 1, null);"},
      {"bundle", "op_webgpu_bundle_set_index_buffer",
       "t.target.setIndexBuffer(scene.indexBuffer, 'uint16', 2 * (i & 3), 8);"},
      {"bundle", "op_webgpu_bundle_draw", "t.target.draw(3);"},
      {"bundle", "op_webgpu_bundle_draw_indexed", "t.target.drawIndexed(3, 2, 1, 0, i & 1);"},
      // An ended render pass: the fast entry declines every call and the full method reports.
      {"render", "op_webgpu_rpass_draw", "if (i === 0) t.target.end(); t.target.draw(3);",
       "5000 0 5000"},
  };
  // Two of the loops read this array through scene, which is globalThis, so it has to be defined
  // before the first of them runs.
  ASSERT_EQ(Run("globalThis.offsets = new Uint32Array([0, 256, 0, 256, 0, 256]); return 'ok';"),
            "ok");
  for (const Loop& loop : loops) {
    SCOPED_TRACE(loop.body);
    // Compared as string views, because comparing the pointers would test addresses rather than
    // text. The scope stays open across the separate Run calls: hot pushes and pops its own scope
    // inside it, which leaves the stack balanced.
    if (std::string_view(loop.counts) == "5000 0 5000") {
      // The full method reports each call; keep them out of the uncaptured list.
      ASSERT_EQ(Run("device.pushErrorScope('validation'); return 'ok';"), "ok");
    }
    EXPECT_EQ(Run(std::string("return hot('") + loop.kind + "', '" + loop.op + "', \"" + loop.body +
                  "\");"),
              loop.counts);
    if (std::string_view(loop.counts) == "5000 0 5000") {
      // A scope keeps the first error it catches, here from a draw in the warm-up right after the
      // pass was ended. The 5000 declines in the counts show that the later calls went to the full
      // method as well.
      EXPECT_EQ(Run("return (await device.popErrorScope())?.message;"), msg::kRenderPassEnded);
    }
  }
}

// Scripts that call the ops themselves get the slow entries' loose rules; a value of the wrong
// type throws, an op declines with 1 and records with 0.
TEST_F(FastDrawTest, OpsCalledDirectly) {
  // Results in order: a recorded draw gives 0 and a wrong receiver 1; 'x' and a missing count fail
  // as u32, an object as i32 and 'x' as f64; a plain array and an Int32Array are refused as
  // offsets. Ranges that do not fit decline instead of throwing: 1 + 2 = 3 exceeds 2 elements, and
  // 4294967295 twice adds up to 8589934590, which no longer fits 32 bits. An undefined group
  // declines, although null is accepted. The draw has no pipeline, so closing needs an error
  // scope.
  EXPECT_EQ(Run(R"js(
    const t = openTarget('render');
    const p = t.target;
    const tried = (f) => {
      try {
        return String(f());
      } catch (e) {
        return `${e.constructor.name}: ${e.message}`;
      }
    };
    const out = [
      tried(() => fastOps.op_webgpu_rpass_draw(p, 3, 1, 0, 0)),
      tried(() => fastOps.op_webgpu_rpass_draw(computePipelines[0], 3, 1, 0, 0)),
      tried(() => fastOps.op_webgpu_rpass_draw(p, 'x', 1, 0, 0)),
      tried(() => fastOps.op_webgpu_rpass_draw(p)),
      tried(() => fastOps.op_webgpu_rpass_draw_indexed(p, 3, 1, 0, {}, 0)),
      tried(() => fastOps.op_webgpu_rpass_set_vertex_buffer(p, 0, null, 'x', -1)),
      tried(() => fastOps.op_webgpu_rpass_set_bind_group_arr(p, 0, null, [1, 2], 0, 2)),
      tried(() => fastOps.op_webgpu_rpass_set_bind_group_arr(p, 0, null, new Int32Array(2), 0, 2)),
      tried(() => fastOps.op_webgpu_rpass_set_bind_group_arr(p, 0, null, new Uint32Array(2), 1, 2)),
      tried(() => fastOps.op_webgpu_rpass_set_bind_group_arr(p, 0, null, new Uint32Array(2),
                                                             4294967295, 4294967295)),
      tried(() => fastOps.op_webgpu_rpass_set_bind_group(p, 0, undefined, 0, 0)),
    ];
    device.pushErrorScope('validation');
    await closeTarget(t, []);
    await device.popErrorScope();
    return out.join(' | ');
  )js"),
            "0 | 1 | TypeError: " + std::string(msg::kFastOpExpectedU32) +
                " | TypeError: " + std::string(msg::kFastOpExpectedU32) +
                " | TypeError: " + std::string(msg::kFastOpExpectedI32) +
                " | TypeError: " + std::string(msg::kFastOpExpectedF64) +
                " | TypeError: " + std::string(msg::kFastOpExpectedOffsets) +
                " | TypeError: " + std::string(msg::kFastOpExpectedOffsets) + " | 1 | 1 | 1");
  // The loose integer rules: an Int32 modulo 2^32, other Numbers truncated (negatives as 0 for
  // u32), BigInts cut to their low 32 bits; the implementation names what it recorded.
  EXPECT_EQ(Run(R"js(
    const seen = [];
    for (const args of [[-1, 1, 0, 0], [2.9, 4294967297.5, 0, 0], [-2.5, 1, 0, 0],
                        [2n ** 32n + 5n, 1n, 0, 0], [3, 1, 0, 1e300]]) {
      const t = openTarget('render');
      fastOps.op_webgpu_rpass_draw(t.target, ...args);
      const log = [];
      await closeTarget(t, log);
      seen.push(log.at(-1).match(/Draw\([^)]*\)/)[0]);
    }
    const t = openTarget('render');
    fastOps.op_webgpu_rpass_draw_indexed(t.target, 3, 1, 0, -2147483649, 0);
    const log = [];
    await closeTarget(t, log);
    seen.push(log.at(-1).match(/DrawIndexed\([^)]*\)/)[0]);
    return seen.join(' ');
  )js"),
            "Draw(4294967295, 1, 0, 0) Draw(2, 1, 0, 0) Draw(0, 1, 0, 0) Draw(5, 1, 0, 0) "
            "Draw(3, 1, 0, 4294967295) DrawIndexed(3, 1, 0, 2147483647, 0)");
}

// An op called directly with numbers the wrappers never pass records the same values from
// its fast entry (optimised callers) as from its slow entry: both apply the loose integer rule
// to the same Number (the fast entry decides the integers below 2^32 inline, hence the values
// around that bound).
TEST_F(FastDrawTest, FastAndSlowEntriesConvertAlike) {
  // Each value is recorded on a fresh pass, because the finish error names just the first refused
  // command. The 13 values go through both functions before optimisation, giving the slow texts,
  // and again afterwards; 13 x 2 = 26 fast calls prove that no conversion fell back to the slow
  // entry. A text that differs would appear in place of "same". The first values show the rule:
  // 1.5 becomes 1, -1 becomes 4294967295 as u32 but stays -1 as i32, and -1.5 becomes 0 as u32 and
  // -1 as i32.
  EXPECT_EQ(Run(R"js(
    const draw = (p, v) => fastOps.op_webgpu_rpass_draw(p, v, 1, 0, 0);
    const drawIndexed = (p, v) => fastOps.op_webgpu_rpass_draw_indexed(p, 3, 1, 0, v, 0);
    const recorded = async (f, v) => {
      const t = openTarget('render');
      f(t.target, v);
      const log = [];
      await closeTarget(t, log);
      return log.at(-1).match(/Draw\w*\([^)]*\)/)[0];
    };
    const values = [1.5, -1, -1.5, 2 ** 31, -(2 ** 31) - 1, 2 ** 32 + 5, 2 ** 64, NaN, -0, 1e300,
                    2 ** 32 - 1, 2 ** 32, 2 ** 32 - 0.5];
    const slow = [];
    for (const v of values) slow.push(await recorded(draw, v), await recorded(drawIndexed, v));
    const t = openTarget('render');
    for (const f of [draw, drawIndexed]) {
      %PrepareFunctionForOptimization(f);
      for (let i = 0; i < 50; ++i) f(t.target, 3);
      %OptimizeFunctionOnNextCall(f);
      f(t.target, 3);
    }
    await closeTarget(t, []);
    const before = fastDrawCounts('op_webgpu_rpass_draw')[0] +
                   fastDrawCounts('op_webgpu_rpass_draw_indexed')[0];
    const fast = [];
    for (const v of values) fast.push(await recorded(draw, v), await recorded(drawIndexed, v));
    const after = fastDrawCounts('op_webgpu_rpass_draw')[0] +
                  fastDrawCounts('op_webgpu_rpass_draw_indexed')[0];
    const differ = fast.filter((text, i) => text !== slow[i]);
    return `${after - before} fast calls; ${differ.join(' ') || 'same'}; ` +
           slow.slice(0, 6).join(' ');
  )js"),
            "26 fast calls; same; Draw(1, 1, 0, 0) DrawIndexed(3, 1, 0, 1, 0) "
            "Draw(4294967295, 1, 0, 0) DrawIndexed(3, 1, 0, -1, 0) Draw(0, 1, 0, 0) "
            "DrawIndexed(3, 1, 0, -1, 0)");
}

// The fault mended in the array ops' fast entry: it serves only a Uint32Array (whose elements
// are always aligned) and hands anything else to the slow entry before any effect, which
// throws; the optimised caller's handler catches the error, and nothing is recorded (any word
// read from these bytes would be a refused offset). A Uint32Array is read from its own offset,
// a small one copied and a large one in place (its other words would be refused offsets too).
TEST_F(FastDrawTest, ArrayOpsFastEntryTakesOnlyUint32Arrays) {
  // One fast and one slow call for a single use of the op: the fast entry was entered, refused the
  // value and passed the same call on, and the slow entry threw.
  const std::string refused =
      "TypeError: " + std::string(msg::kFastOpExpectedOffsets) + " (1 fast, 1 slow) | ";
  // Every probe compiles a function of its own, trained on a one-element Uint32Array, and then
  // calls it once with the value under test, so that the optimised call meets a type it has not
  // seen. The last two values are legal: a view starting 4 bytes into [1, 512, 1] must yield 512,
  // and element 60 of 64 must yield 768. The recorded offsets 256, 512 and 768 are multiples of
  // 256 and leave room for 16 bytes in the 1024-byte buffer, so the finish entry is free of errors
  // only if no other word was read.
  EXPECT_EQ(Run(R"js(
    const t = openTarget('render');
    const aligned = new Uint32Array([256]);
    const bytes = new Uint8Array(16).fill(1);
    const probe = (value, start = 0) => {
      const f = new Function('op', 't', 'g', 'x', 's',
        'try { return op(t, 0, g, x, s, 1); }' +
        ' catch (e) { return `${e.constructor.name}: ${e.message}`; }');
      const args = [fastOps.op_webgpu_rpass_set_bind_group_arr, t.target, bindGroups[0]];
      %PrepareFunctionForOptimization(f);
      for (let i = 0; i < 100; ++i) f(...args, aligned, 0);
      %OptimizeFunctionOnNextCall(f);
      f(...args, aligned, 0);
      const before = fastDrawCounts('op_webgpu_rpass_set_bind_group_arr');
      const result = f(...args, value, start);
      const after = fastDrawCounts('op_webgpu_rpass_set_bind_group_arr');
      return `${result} (${after[0] - before[0]} fast, ${after[1] - before[1]} slow)`;
    };
    const results = [probe(new Uint8Array(bytes.buffer, 1, 8)),
                     probe(new DataView(bytes.buffer, 4)),
                     probe(new Int32Array(bytes.buffer, 4, 2)), probe([256]),
                     probe(new Uint32Array(new Uint32Array([1, 512, 1]).buffer, 4, 1)),
                     probe(new Uint32Array(64).fill(3).fill(768, 60, 61), 60)];
    const log = [];
    await closeTarget(t, log);
    return [...results, log.at(-1)].join(' | ');
  )js"),
            refused + refused + refused + refused +
                "0 (1 fast, 0 slow) | 0 (1 fast, 0 slow) | finish: ok | none");
}

}  // namespace
}  // namespace kestrine
