// Shader modules and pipelines from the page script, against a real wire on the Null back end:
// the records the page writes, compilation information and asynchronous creation, with and
// without pipeline workers.
#include <gtest/gtest.h>

#include <string>

#include "host/src/wire/opcodes.h"
#include "host/src/wire/testing/wire_page.h"

namespace zantrel_host::wire::testing {
namespace {

using Json = WirePage::Json;
// As the record test below reads it, word 1 holds the pipeline's id, word 2 the group index and
// word 4 is 0 for a render pipeline and 1 for a compute one.
constexpr uint32_t kOpGetBindGroupLayout = 52;

// The good module has exactly one entry point per stage, so pipelines may leave entryPoint out.
// The bad one fails at the literal 1.5, and the tests check its exact position: editing that text
// moves the expected numbers.
constexpr char kShaders[] = R"(
  globalThis.good = `
    struct VIn { @builtin(vertex_index) vi: u32 }
    @vertex fn vs(v: VIn) -> @builtin(position) vec4f { return vec4f(f32(v.vi)); }
    @fragment fn fs() -> @location(0) vec4f { return vec4f(1.0); }
    @compute @workgroup_size(1) fn cs() {}`;
  globalThis.bad = "@compute @workgroup_size(1) fn cs() { let x: u32 = 1.5; }";
  globalThis.events = [];
)";

// The parameter is the value of ZANTREL_WIRE_PIPES, so each test body must hold for both settings.
// Every test gets a fresh page, with its device in globalThis.device and uncaptured error messages
// collected in events.
class WirePagePipelinesTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    WirePageOptions options;
    options.env = {{"ZANTREL_WIRE_PIPES", GetParam()}};
    options.attach_device = true;
    page_ = WirePage::Start(std::move(options));
    ASSERT_NE(page_, nullptr);
    page_->Run(std::string(kShaders) + R"(
      navigator.gpu.requestAdapter().then((a) => a.requestDevice()).then((d) => {
        globalThis.device = d;
        d.addEventListener("uncapturederror", (e) => events.push(e.error.message));
      });
    )");
    // The harness leaves the adapter and device requests to the test; the wire runs on the
    // device attached at start.
    for (int round = 0; round < 3; ++round) {
      // Running first lets the page post its request before it is looked for. requestDevice() is
      // called only once the adapter's promise has resolved, so the two requests need rounds of
      // their own.
      page_->RunUntilIdle();
      AnswerByHand();
    }
    // Delivers a reply posted in the last round.
    page_->RunUntilIdle();
    ASSERT_EQ(Eval("typeof device"), "object");
  }

  // Can be called repeatedly: a request is matched to its reply by type t and key k, and one that
  // already has a reply is skipped.
  void AnswerByHand() {
    for (const char* t : {"adapter", "device"}) {
      for (const Json& m : page_->MessagesOf(t)) {
        bool answered = false;
        for (const Json& r : page_->replies()) {
          answered |= r.value("t", "") == t && r["k"] == m["k"];
        }
        if (answered) continue;
        // t is a plain char pointer; without the string_view, == would compare addresses instead
        // of text.
        if (std::string_view(t) == "adapter") {
          page_->Post({{"t", "adapter"}, {"k", m["k"]},
                       {"info", {{"vendor", ""}, {"architecture", ""}, {"device", ""},
                                 {"description", "Null"}}},
                       {"features", Json::array()}, {"limits", Json::object()}});
        } else {
          page_->Post({{"t", "device"}, {"k", m["k"]}, {"limits", Json::object()},
                       {"features", Json::array()}});
        }
      }
    }
  }

  std::string Eval(const std::string& expression) { return page_->Eval(expression); }

  // A running total over the whole console, so callers compare it with an earlier count. A body
  // that itself logs a line ending in "settled" would end its wait early.
  size_t Settled() const {
    size_t count = 0;
    for (const std::string& line : page_->console()) count += line.ends_with("settled");
    return count;
  }

  // Runs an async body to its end, which the page tells by a console line; what it returned.
  std::string Await(const std::string& body) {
    // Taken before the script runs, since a body may settle while Run is still executing.
    const size_t seen = Settled();
    // A rejection is turned into a "threw ..." string, so it shows up in the comparison. The line
    // is logged in a later then, after out has been set.
    page_->Run("globalThis.out = undefined; (async () => { " + body +
               " })().then((v) => { globalThis.out = String(v); }, "
               "(e) => { globalThis.out = 'threw ' + e; }).then(() => console.log('settled'));");
    const bool done = page_->RunUntil([&] { return Settled() > seen; },
                                      std::chrono::steady_clock::now() + std::chrono::seconds(60));
    return done ? Eval("out") : "not settled";
  }

  std::unique_ptr<WirePage> page_;
};

TEST_P(WirePagePipelinesTest, CompilationInfo) {
  EXPECT_EQ(Await(R"(
    const clean = device.createShaderModule({ code: good, label: "clean" });
    const info = await clean.getCompilationInfo();
    return [clean.label, info.messages.length, Array.isArray(info.messages)].join();
  )"),
            "clean,0,true");
  // 51 characters precede 1.5 on the only line, hence the zero-based offset 51, the one-based
  // linePos 52 and the length 3. The same text must also have arrived as the first uncaptured
  // error.
  EXPECT_EQ(Await(R"(
    const broken = device.createShaderModule({ code: bad });
    const info = await broken.getCompilationInfo();
    const m = info.messages[0];
    return [info.messages.length, m.type, Object.isFrozen(m), m.lineNum, m.linePos, m.offset,
            m.length, m.message === events[0]].join();
  )"),
            "1,error,true,1,52,51,3,true");
  // An id that is no shader module answers with no message.
  EXPECT_EQ(Await(R"(
    const pipeline = device.createComputePipeline({ layout: "auto",
        compute: { module: device.createShaderModule({ code: good }) } });
    const info = await device.createShaderModule({ code: good }).getCompilationInfo.call(pipeline);
    return info.messages.length;
  )"),
            "0");
}

TEST_P(WirePagePipelinesTest, AsynchronousCreation) {
  // The module's own error is uncaptured and has arrived once its compilation information is
  // there; the pipeline's error only rejects the promise.
  EXPECT_EQ(Await(R"(
    const module = device.createShaderModule({ code: bad });
    await module.getCompilationInfo();
    const before = events.length;
    try {
      await device.createComputePipelineAsync({ layout: "auto", compute: { module } });
      return "resolved";
    } catch (e) {
      return [e.constructor.name, e.name, e.reason, e.message.length > 0, before,
              events.length - before].join();
    }
  )"),
            "GPUPipelineErrorW,OperationError,validation,true,1,0");
  // Emptying events in place drops the error left by the bad module while the listener keeps
  // pushing to the same array. Here _c is 0 for render and 1 for compute.
  EXPECT_EQ(Await(R"(
    events.length = 0;
    const module = device.createShaderModule({ code: good });
    const render = await device.createRenderPipelineAsync({ layout: "auto",
        vertex: { module }, fragment: { module, targets: [{ format: "rgba8unorm" }] } });
    const compute = await device.createComputePipelineAsync({ layout: "auto",
        compute: { module, entryPoint: "cs" } });
    return [render._c, compute._c, events.length].join();
  )"),
            "0,1,0");
}

TEST_P(WirePagePipelinesTest, RecordsOfPipelines) {
  // Drops what was seen during setup, so the counts below cover this script alone.
  page_->ClearSeen();
  page_->Run(R"(
    const module = device.createShaderModule({ code: good });
    globalThis.render = device.createRenderPipeline({ layout: "auto", vertex: { module },
        fragment: { module, targets: [{ format: "rgba8unorm" }] } });
    globalThis.compute = device.createComputePipeline({ layout: "auto", compute: { module } });
    render.getBindGroupLayout(2);
    compute.getBindGroupLayout(0);
    device.pushErrorScope("validation");
    device.popErrorScope();  // flushes
  )");
  page_->RunUntilIdle();
  const std::vector<SeenRecord> creates = page_->RecordsOf(kOpCreate);
  ASSERT_EQ(creates.size(), 3u);
  // Word 1 of a CREATE record tells the kind: 8 for the module, 9 for the render pipeline, 10 for
  // the compute pipeline, in the order of the calls.
  EXPECT_EQ(creates[0].words[1], 8u);
  EXPECT_EQ(creates[1].words[1], 9u);
  EXPECT_EQ(creates[2].words[1], 10u);
  const std::vector<SeenRecord> layouts = page_->RecordsOf(kOpGetBindGroupLayout);
  ASSERT_EQ(layouts.size(), 2u);
  const uint32_t render = std::stoul(Eval("render._id"));
  const uint32_t compute = std::stoul(Eval("compute._id"));
  EXPECT_EQ(layouts[0].words.size(), 5u);
  EXPECT_EQ(layouts[0].words[1], render);
  // The shaders bind nothing; index 2 is there to show that the argument reaches the record, and
  // only the record is checked.
  EXPECT_EQ(layouts[0].words[2], 2u);
  EXPECT_EQ(layouts[0].words[4], 0u);
  EXPECT_EQ(layouts[1].words[1], compute);
  EXPECT_EQ(layouts[1].words[4], 1u);
  EXPECT_NE(layouts[0].words[3], layouts[1].words[3]);
}

INSTANTIATE_TEST_SUITE_P(Workers, WirePagePipelinesTest, ::testing::Values("0", "2"));

}  // namespace
}  // namespace zantrel_host::wire::testing
