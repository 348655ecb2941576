// The page's side of replies, errors, passes, encoders and the device in the in-process page,
// against a real wire on Dawn's Null back end.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/src/wire/layout.h"
#include "host/src/wire/opcodes.h"
#include "host/src/wire/testing/page_test_fixture.h"

namespace zantrel_host::wire::testing {
namespace {

namespace op {
// The low 8 bits of a record's first word hold the opcode and the bits above them its length in
// words, so a record that is nothing but a device destroy reads 56 | (1 << 8) = 312.
constexpr uint32_t kEncoder = 20;
constexpr uint32_t kFinish = 23;
constexpr uint32_t kDeviceDestroy = 56;
}  // namespace op

// Written for an index that was left out. Zero cannot serve there, because it is a valid depth
// slice and a valid query index: `depthSlice: 0` gives the word 0, a missing one gives this.
constexpr uint32_t kNone = 0xffffffff;

// The bit pattern of a float as it appears in a record: 1.0f is 0x3f800000 and 0.5f is 0x3f000000.
// memcpy keeps this clear of the aliasing rules that a pointer cast would break.
uint32_t F32(float value) {
  uint32_t word;
  std::memcpy(&word, &value, 4);
  return word;
}

using PageDeviceTest = PageTest;

// Covers three outcomes in one script: a pop with nothing pushed, a scope that saw no error, and a
// scope that did. The second p.end() is the deliberate mistake, made while only the validation
// scope is open.
TEST_F(PageDeviceTest, ErrorScopesResolveWithTheHostsAnswer) {
  Start(WithDevice());
  GetDevice();
  Run(R"(
    globalThis.popped = [];
    const note = (e) => popped.push(e === null ? 'null' : `${e.constructor.name}: ${e.message}`);
    device.popErrorScope().then(note);
    device.pushErrorScope('validation');
    const p = device.createCommandEncoder().beginComputePass();
    p.end();
    p.end();
    device.pushErrorScope('out-of-memory');
    device.popErrorScope().then(note);
    device.popErrorScope().then(note);
  )");
  // The doubled backslash leaves the escape for the script to read, so the entries are joined by
  // real newlines. Only the first message is compared whole, as the text after "wire: " is the
  // host's own.
  const std::string popped = Eval("popped.join('\\n')");
  EXPECT_EQ(popped.substr(0, popped.find('\n')), "GPUValidationErrorW: popErrorScope: empty stack");
  // The order matters here. The out-of-memory scope is on top and opened after the mistake, so it
  // pops first with null, and the validation scope beneath it then yields the error.
  EXPECT_NE(popped.find("\nnull\nGPUValidationErrorW: wire: "), std::string::npos) << popped;
  // Popping the empty stack again still returns a promise; the failure comes through rejection or
  // resolution and not as a synchronous throw.
  EXPECT_EQ(Eval("device.popErrorScope() instanceof Promise"), "true");
}

TEST_F(PageDeviceTest, UncapturedErrorsBecomeEventsAndTheFirstTenWarnings) {
  Start();
  // Before there is a device an uncaptured error reaches no one.
  page_->Post({{"t", "err"}, {"m", "early"}, {"c", 0}});
  // The early error must be handled while no device exists. The exact counts further down, 12
  // events and 10 warnings, show that it left no trace.
  page_->RunUntilIdle();
  GetDevice();
  Run(R"(
    globalThis.seen = [];
    globalThis.handled = 0;
    device.addEventListener('uncapturederror', (e) => {
      seen.push(`${e.error.constructor.name}: ${e.error.message}`);
      if (e.error.message === 'm1') e.preventDefault();
    });
    device.onuncapturederror = () => handled++;
  )");
  // Code 1 makes m3 an out-of-memory error and code 2 makes m4 an internal one. The other messages
  // carry no code and come out as validation errors.
  for (int i = 1; i <= 12; ++i) {
    Json err = {{"t", "err"}, {"m", "m" + std::to_string(i)}};
    if (i == 3) err["c"] = 1;
    if (i == 4) err["c"] = 2;
    page_->Post(err);
  }
  page_->RunUntilIdle();
  // preventDefault() on m1 holds back its warning only: the listener and the handler property both
  // still see all 12 errors.
  EXPECT_EQ(Eval("seen.length + ' ' + handled"), "12 12");
  EXPECT_EQ(Eval("seen.slice(0, 4).join(', ')"),
            "GPUValidationErrorW: m1, GPUValidationErrorW: m2, GPUOutOfMemoryErrorW: m3, "
            "GPUInternalErrorW: m4");
  // m1 was prevented; m2 to m11 are the ten warned.
  std::vector<std::string> expected;
  // m1 does not use up a place among the ten, so the warnings run up to m11, and m12 raises its
  // event without a warning.
  for (int i = 2; i <= 11; ++i) expected.push_back("[gpu-wire] m" + std::to_string(i));
  EXPECT_EQ(Warnings(), expected);
  // The statistic counts the warnings written, not the events raised, hence 10 and not 12.
  EXPECT_EQ(Eval("__zwire.stats.errorsLogged"), "10");
  EXPECT_TRUE(page_->uncaught().empty());
}

TEST_F(PageDeviceTest, TheDeviceIsLostOnce) {
  struct Case {
    const char* name;
    Json lost;
    std::string info;
  };
  // The second case leaves out both members: the reason then falls back to "unknown" and the
  // message to an empty string, which gives "unknown|".
  const Case cases[] = {
      {"destroyed", {{"t", "lost"}, {"reason", "destroyed"}, {"m", "gone"}}, "destroyed|gone"},
      {"without members", {{"t", "lost"}}, "unknown|"},
  };
  // Each case starts the page again, since a device's `lost` promise settles once and cannot be
  // reused.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start(WithDevice());
    GetDevice();
    Run("globalThis.infos = []; device.lost.then((i) => infos.push(i.reason + '|' + i.message));");
    page_->Post(c.lost);
    // A second loss with other words must not replace the first, so in the first case infos stays
    // at "destroyed|gone".
    page_->Post({{"t", "lost"}, {"reason", "unknown"}, {"m", "again"}});
    page_->RunUntilIdle();
    EXPECT_EQ(Eval("infos.join(',')"), c.info);
    // A lost device is not destroyed again.
    page_->ClearSeen();
    // The flush pushes out anything destroy() might have left in a buffer, so an empty result
    // means that no record was written and not that one is still waiting.
    Run("device.destroy(); __zwire.flush();");
    EXPECT_TRUE(page_->RecordsOf(op::kDeviceDestroy).empty());
  }
}

// The script calls no flush of its own, unlike the other tests that read records back, so seeing
// the record at all proves that destroy() sent it.
TEST_F(PageDeviceTest, DestroyWritesItsRecordAndFlushesAtOnce) {
  Start(WithDevice());
  GetDevice();
  page_->ClearSeen();
  Run("device.destroy();");
  EXPECT_EQ(page_->RecordsOf(op::kDeviceDestroy).size(), 1u);
  // The single word carries opcode 56 and length 1: the record has no payload.
  EXPECT_EQ(page_->RecordsOf(op::kDeviceDestroy)[0].words, (std::vector<uint32_t>{56 | (1 << 8)}));
}

// SELECT goes out only when the target of a pass record is not the current one.
TEST_F(PageDeviceTest, PassesAreSelectedOnlyWhenTheTargetChanges) {
  Start(WithDevice());
  GetDevice();
  page_->ClearSeen();
  Run(R"(
    const p1 = device.createCommandEncoder().beginComputePass();
    const p2 = device.createCommandEncoder().beginComputePass();
    p1.dispatchWorkgroups(1);
    p1.dispatchWorkgroups(2);
    p2.dispatchWorkgroups(3);
    p1.dispatchWorkgroups(4, 5, 6);
    p1.end();
    p2.end();
    __zwire.flush();
    globalThis.ids = p1._id + ',' + p2._id;
  )");
  // Beginning a pass makes it the current target, so after both begins the target is p2. The first
  // dispatch on p1 therefore needs a SELECT and the second does not; p2 and then p1 again each
  // need one. p1.end() follows a p1 dispatch and goes out bare, while p2.end() has to select p2
  // first.
  EXPECT_EQ(Ops(), (std::vector<uint32_t>{op::kEncoder, kOpBeginComputePass, op::kEncoder,
                                          kOpBeginComputePass, kOpSelect, kOpDispatch, kOpDispatch,
                                          kOpSelect, kOpDispatch, kOpSelect, kOpDispatch, kOpEndPass,
                                          kOpSelect, kOpEndPass}));
  // Ids are handed out in order from 16: the encoders take 16 and 18, their passes 17 and 19.
  EXPECT_EQ(Payloads(kOpSelect),
            (std::vector<std::vector<uint32_t>>{{17}, {19}, {17}, {19}}));
  // Workgroup counts that were left out are written as 1, so each dispatch has three words.
  EXPECT_EQ(Payloads(kOpDispatch),
            (std::vector<std::vector<uint32_t>>{{1, 1, 1}, {2, 1, 1}, {3, 1, 1}, {4, 5, 6}}));
}

// Each payload holds the pass id, the encoder id, two leading words, nine words per colour
// attachment, nine for depth and stencil, and four for the query sets. With three colours that is
// 2 + 2 + 27 + 9 + 4 = 44 words.
TEST_F(PageDeviceTest, BeginRenderPassWritesItsAttachmentWords) {
  struct Case {
    const char* name;
    std::string descriptor;  // with `view` (id 18) and `qs` (id 30) at hand
    std::vector<uint32_t> words;  // after the pass and encoder ids
  };
  // A missing depth attachment still takes its nine words, which keeps the four query words at a
  // fixed distance from the end.
  const std::vector<uint32_t> no_depth(9, 0);
  // Flattens the groups into one list, so that the expected words can be written one attachment at
  // a time.
  auto join = [](std::initializer_list<std::vector<uint32_t>> parts) {
    std::vector<uint32_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  // An empty colour slot keeps its nine zero words, so the view in the first case stays at index
  // 1. Unknown operation names become 1 for a colour, but 0 for depth, as 'none' shows in the last
  // case. The closing four words are the occlusion set, the timestamp set and its begin and end
  // indices: a missing set is 0 and a missing index is kNone, so beginning at index 0 reads {0,
  // 30, 0, kNone}.
  const Case cases[] = {
      {"null and undefined attachments around a view",
       "{colorAttachments: [null, {view, loadOp: 'clear', storeOp: 'discard', "
       "clearValue: {r: 1, g: 0.5, b: 0, a: 1}}, undefined]}",
       join({{3, 0}, std::vector<uint32_t>(9, 0),
             {18, 0, 2, 2, kNone, F32(1), F32(0.5f), 0, F32(1)}, std::vector<uint32_t>(9, 0),
             no_depth, {0, 0, kNone, kNone}})},
      {"unknown names, a resolve target, a depth slice, an array colour",
       "{colorAttachments: [{view, resolveTarget: view, loadOp: 'keep', storeOp: 'x', "
       "depthSlice: 0, clearValue: [0.25, 0, 0, 1]}], occlusionQuerySet: qs}",
       join({{1, 0}, {18, 18, 1, 1, 0, F32(0.25f), 0, 0, F32(1)}, no_depth,
             {30, 0, kNone, kNone}})},
      {"depth and stencil, timestamp writes from index 0",
       "{colorAttachments: [], depthStencilAttachment: {view, depthLoadOp: 'clear', "
       "depthStoreOp: 'store', depthClearValue: 0.5, stencilLoadOp: 'load', stencilReadOnly: true, "
       "stencilClearValue: 7}, timestampWrites: {querySet: qs, beginningOfPassWriteIndex: 0}}",
       join({{0, 0}, {18, 2, 1, F32(0.5f), 0, 1, 0, 7, 1}, {0, 30, 0, kNone}})},
      {"depth without its operations",
       "{colorAttachments: [], depthStencilAttachment: {view, depthLoadOp: 'none'}}",
       join({{0, 0}, {18, 0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, kNone, kNone}})},
  };
  Start(WithDevice());
  GetDevice();
  // Plain objects with an `_id` are enough, because the id is what goes into the record. The
  // encoder is shared by all the cases, so its id stays 16.
  Run("globalThis.view = {_id: 18}; globalThis.qs = {_id: 30};"
      "globalThis.enc = device.createCommandEncoder();");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    page_->ClearSeen();
    // Ending the pass within each case gives its id back; without that the next case would not
    // find 17 again.
    Run("globalThis.pass = enc.beginRenderPass(" + c.descriptor + "); pass.end(); __zwire.flush();");
    ASSERT_EQ(Payloads(kOpBeginRenderPass).size(), 1u);
    const std::vector<uint32_t> payload = Payloads(kOpBeginRenderPass)[0];
    EXPECT_EQ(payload[0], 17u);  // the pass, given back at end() and taken again
    EXPECT_EQ(payload[1], 16u);  // the encoder
    EXPECT_EQ(std::vector<uint32_t>(payload.begin() + 2, payload.end()), c.words);
    // The length in the header counts the header word itself, hence the 1 added to the payload.
    EXPECT_EQ(page_->RecordsOf(kOpBeginRenderPass)[0].words[0] >> 8, 1 + payload.size());
  }
}

TEST_F(PageDeviceTest, EncodersGiveTheirIdsBackAtFinishAndCommandBuffersAtSubmit) {
  Start(WithDevice());
  GetDevice();
  page_->ClearSeen();
  Run(R"(
    const e = device.createCommandEncoder({label: 'first'});
    const cb = e.finish({label: 'cb'});
    const e2 = device.createCommandEncoder();
    device.queue.submit([cb]);
    const e3 = device.createCommandEncoder();
    globalThis.ids = [e._id, cb._id, e2._id, e3._id, cb.label, e.label].join(',');
    try {
      e2.writeTimestamp();
    } catch (x) {
      globalThis.thrown = x.name + ': ' + x.message;
    }
  )");
  // Trace of the ids: e takes 16 and cb takes 17 at finish(), which frees 16 for e2; submit()
  // frees 17 for e3. An object that gave its id back reads 0, yet keeps its label.
  EXPECT_EQ(Eval("ids"), "0,0,16,17,cb,first");
  EXPECT_EQ(Payloads(op::kFinish), (std::vector<std::vector<uint32_t>>{{16, 17}}));
  // The second {16} is e2 on the id that e gave back, and {17} is e3 on the id of the submitted
  // command buffer.
  EXPECT_EQ(Payloads(op::kEncoder), (std::vector<std::vector<uint32_t>>{{16}, {16}, {17}}));
  EXPECT_EQ(Eval("thrown"),
            "OperationError: gpu-wire: writeTimestamp is not WebGPU (use timestampWrites)");
}

// The page counts the map replies it copied out in word 12, storing and notifying each time:
// 0 at attach, also for a reply without bytes or a token no longer pending, never for a failure.
TEST_F(PageDeviceTest, MapRepliesAreCopiedAndCountedInWordTwelve) {
  // With a device, so that the wire decodes the pull a "big" reply starts (it has nothing kept
  // for that token, and the map fails).
  Start(WithDevice());
  // The count starts from zero, so the expected values in the steps below are absolute.
  EXPECT_EQ(page_->region()->LoadWord(kHReplyAck), 0u);
  // waitNext() waits on word 12 at its present value and logs "ok" when it is notified. ask()
  // opens a promise, returns its token for the reply to name, and logs either the bytes joined by
  // dots or the error.
  Run(R"(
    globalThis.got = [];
    globalThis.notified = [];
    globalThis.waitNext = () => {
      const w = Atomics.waitAsync(__t.I32, 12, Atomics.load(__t.I32, 12));
      w.value.then((v) => notified.push(v));
    };
    waitNext();
    globalThis.ask = () => {
      const [k, p] = __t.promise();
      p.then((b) => got.push(Array.from(new Uint8Array(b)).join('.')), (e) => got.push(e.name + ': ' + e.message));
      return k;
    };
  )");
  // The offset "o" in a reply counts from the start of the reply area, so the bytes put at reply +
  // 8 are announced with "o": 8.
  const uint64_t reply = page_->wire().layout().reply_offset();
  const std::byte bytes[] = {std::byte{1}, std::byte{2}, std::byte{3}, std::byte{250}};
  page_->region()->WriteBytes(reply + 8, bytes);
  page_->region()->Publish();
  struct Step {
    Json reply;  // "k" filled from the page's token
    std::string got;
    uint32_t acks;
  };
  // The count goes 1, 2, 2, 2: the four bytes and the empty reply each add one, while the two
  // failures add nothing because no bytes were copied out.
  const Step steps[] = {
      {{{"t", "map"}, {"o", 8}, {"n", 4}}, "1.2.3.250", 1},
      {{{"t", "map"}, {"o", 0}, {"n", 0}}, "", 2},
      {{{"t", "map"}, {"e", "mapping failed"}}, "OperationError: mapping failed", 2},
      {{{"t", "map"}, {"big", 17000000}}, "OperationError: gpu-wire: map readback of 17000000 B failed", 2},
  };
  uint32_t acks = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.reply.dump());
    const std::string k = Eval("ask()");
    Json r = s.reply;
    // The token comes from the page, so each step answers the promise that was just opened.
    r["k"] = std::stoi(k);
    page_->Post(r);
    page_->RunUntilIdle();
    EXPECT_EQ(Eval("got[got.length - 1]"), s.got);
    EXPECT_EQ(page_->region()->LoadWord(kHReplyAck), s.acks);
    // A new waiter is needed only after a count, which used up the last one. Adding one after a
    // failure would leave two pending, and the next notification would be logged twice.
    if (s.acks != acks) Run("waitNext();");
    acks = s.acks;
  }
  // A reply whose token is no longer pending still frees its range.
  page_->Post({{"t", "map"}, {"k", 999}, {"o", 8}, {"n", 4}});
  page_->RunUntilIdle();
  EXPECT_EQ(page_->region()->LoadWord(kHReplyAck), 3u);
  // Every count was notified: the two without a count left their waiter pending.
  EXPECT_EQ(Eval("notified.join(',')"), "ok,ok,ok");
}

// Two requests made before the answer and one made after it share a single message. It carries the
// options of the first caller; those of later callers are not sent.
TEST_F(PageDeviceTest, AnAdapterIsAskedForOncePerDocument) {
  Start(ByHand());
  Run(R"(
    globalThis.adapters = [];
    navigator.gpu.requestAdapter({powerPreference: 'low-power'}).then((a) => adapters.push(a));
    navigator.gpu.requestAdapter().then((a) => adapters.push(a));
  )");
  AnswerByHand();
  page_->RunUntilIdle();
  Run("navigator.gpu.requestAdapter().then((a) => adapters.push(a));");
  ASSERT_EQ(page_->MessagesOf("adapter").size(), 1u);
  EXPECT_EQ(page_->MessagesOf("adapter")[0],
            (Json{{"t", "adapter"}, {"k", 1}, {"powerPreference", "low-power"}}));
  // Each call still gets an adapter object of its own, which is why the first and the third differ
  // though one answer serves both.
  EXPECT_EQ(Eval("adapters.length + ' ' + (adapters[0] !== adapters[2]) + ' ' + "
                 "adapters[2].info.description + ' ' + adapters[2].isFallbackAdapter + ' ' + "
                 "Object.isFrozen(adapters[2].limits) + ' ' + adapters[2].limits.maxBindGroups"),
            "3 true by hand false true 4");
}

TEST_F(PageDeviceTest, AFailedAdapterRequestIsNullForTheWholeDocument) {
  Start(ByHand());
  Run("globalThis.answers = []; navigator.gpu.requestAdapter().then((a) => answers.push(a));");
  page_->Post({{"t", "adapter"}, {"k", 1}, {"error", "no adapter here"}});
  page_->RunUntilIdle();
  Run("navigator.gpu.requestAdapter().then((a) => answers.push(a));");
  // Joining two nulls gives just the comma, since join() writes null as an empty string; the 2 is
  // the number of answers. A request that never resolved would shorten both parts.
  EXPECT_EQ(Eval("answers.join(',') + answers.length"), ",2");
  // The failure is remembered like a success: the second request got its null without another
  // message.
  EXPECT_EQ(page_->MessagesOf("adapter").size(), 1u);
}

TEST_F(PageDeviceTest, ADeviceRequestSendsTheDescriptorAndALiveDeviceIsKept) {
  Start(ByHand());
  GetDevice("{requiredFeatures: ['timestamp-query'], requiredLimits: {maxBindGroups: 8}}");
  ASSERT_EQ(page_->MessagesOf("device").size(), 1u);
  // Tokens are drawn from one sequence: the adapter request took 1, so this one is 2 and the
  // request after the loss is 3.
  EXPECT_EQ(page_->MessagesOf("device")[0],
            (Json{{"t", "device"}, {"k", 2}, {"features", Json::array({"timestamp-query"})},
                  {"limits", {{"maxBindGroups", 8}}}}));
  // The descriptor asks for another feature, yet the living device is returned as it is and
  // nothing is sent.
  Run("adapter.requestDevice({requiredFeatures: ['x']}).then((d) => globalThis.same = d === device);");
  EXPECT_EQ(Eval("same"), "true");
  EXPECT_EQ(page_->MessagesOf("device").size(), 1u);
  EXPECT_EQ(Eval("device._id + ' ' + device.queue._id + ' ' + device.label + '|' + "
                 "device.adapterInfo.description + ' ' + (device instanceof EventTarget)"),
            "1 2 |by hand true");
  // Once lost, the next request asks again; a refusal is an OperationError with the host's text.
  page_->Post({{"t", "lost"}, {"reason", "destroyed"}, {"m", ""}});
  page_->RunUntilIdle();
  Run("adapter.requestDevice().catch((e) => { globalThis.refused = e.name + ': ' + e.message; });");
  ASSERT_EQ(page_->MessagesOf("device").size(), 2u);
  // Without a descriptor the message still has both members, as an empty array and an empty
  // object.
  EXPECT_EQ(page_->MessagesOf("device")[1],
            (Json{{"t", "device"}, {"k", 3}, {"features", Json::array()}, {"limits", Json::object()}}));
  page_->Post({{"t", "device"}, {"k", 3}, {"error", "requiredFeatures: unknown feature x"}});
  page_->RunUntilIdle();
  EXPECT_EQ(Eval("refused"), "OperationError: requiredFeatures: unknown feature x");
}

TEST_F(PageDeviceTest, RayQueryIsDescribedForAdaptersAndDevices) {
  Start();
  GetDevice();
  // Each answer is stored under its own index, so the order in which the promises resolve does not
  // matter. The last query passes a plain object with a feature set and limits instead of a real
  // device.
  Run(R"(
    globalThis.rt = [];
    const show = (i) => (r) => { rt[i] = JSON.stringify(r); };
    host.rt.query(adapter).then(show(0));
    host.rt.query(device).then(show(1));
    host.rt.query().then(show(2));
    host.rt.query({features: new Set(['experimental-ray-query']),
                   limits: {maxBlasPrimitiveCount: 9, maxTlasInstanceCount: 3}}).then(show(3));
  )");
  // The comparison is on JSON text, so the order of the members counts as well as their values.
  const std::string zeros =
      R"j("limits":{"maxBlasPrimitiveCount":0,"maxBlasGeometryCount":0,"maxTlasInstanceCount":0,"maxAccelerationStructuresPerShaderStage":0})j";
  EXPECT_EQ(Eval("rt[0]"),
            R"j({"supported":false,"feature":"experimental-ray-query",)j" + zeros +
                R"j(,"reason":"the adapter has no ray query (needs a GPU with it, dx12 with DXC: --dxc; Intel iGPU is refused)"})j");
  EXPECT_EQ(Eval("rt[1]"),
            R"j({"supported":false,"feature":"experimental-ray-query",)j" + zeros +
                R"j(,"reason":"the device was created without requiredFeatures [\"experimental-ray-query\"]"})j");
  // A query without a target gives the same answer as one for the adapter.
  EXPECT_EQ(Eval("rt[2]"), Eval("rt[0]"));
  // With the feature present there is no reason text, and limits that the target does not name are
  // reported as 0.
  EXPECT_EQ(Eval("rt[3]"),
            R"j({"supported":true,"feature":"experimental-ray-query","limits":{"maxBlasPrimitiveCount":9,"maxBlasGeometryCount":0,"maxTlasInstanceCount":3,"maxAccelerationStructuresPerShaderStage":0}})j");
}

// An asynchronous creation runs in a validation scope of its own: its error rejects the promise
// and never reaches "uncapturederror".
TEST_F(PageDeviceTest, AsynchronousCreationsRejectWithTheirScopesError) {
  Start(WithDevice());
  GetDevice();
  // The replacements sit on the device object itself and the asynchronous calls go through them,
  // as the 77 in "made 77" shows. Ending a pass twice supplies a real error from the host within
  // the second creation.
  Run(R"(
    globalThis.results = [];
    globalThis.uncaptured = 0;
    device.addEventListener('uncapturederror', () => uncaptured++);
    // Stand-ins for the creations: one writes nothing, one writes a record the host refuses.
    device.createComputePipeline = () => ({ _id: 77 });
    device.createRenderPipeline = () => {
      const p = device.createCommandEncoder().beginComputePass();
      p.end();
      p.end();
      return { _id: 78 };
    };
    device.createComputePipelineAsync({}).then((p) => results.push('made ' + p._id));
    device.createRenderPipelineAsync({}).then(
        () => results.push('made'),
        (e) => results.push(`${e.constructor.name} ${e.name} ${e.reason}: ${e.message}`));
  )");
  EXPECT_EQ(Eval("results[0]"), "made 77");
  // Splitting at the first colon leaves the class, name and reason. The host's wording is only
  // searched for its "wire: " prefix.
  EXPECT_EQ(Eval("results[1].split(': ')[0]"), "GPUPipelineErrorW OperationError validation");
  EXPECT_NE(Eval("results[1]").find(": wire: "), std::string::npos);
  EXPECT_EQ(Eval("uncaptured"), "0");
}

}  // namespace
}  // namespace zantrel_host::wire::testing
