// The page script's core in the in-process page against a real wire on Dawn's Null back end:
// install, the ring writer, flushes, client ids, replies, and the two mended faults.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <variant>
#include <string>
#include <vector>

#include "host/src/wire/layout.h"
#include "host/src/wire/opcodes.h"
#include "host/src/wire/page_script.h"
#include "host/src/wire/testing/gpu_objects.h"
#include "host/src/wire/testing/page_test_fixture.h"

namespace zantrel_host::wire::testing {
namespace {

namespace op {
constexpr uint32_t kEncoder = 20;
constexpr uint32_t kFinish = 23;
constexpr uint32_t kSubmit = 32;
constexpr uint32_t kOnDone = 33;
constexpr uint32_t kCreate = 50;
constexpr uint32_t kPushScope = 54;
}  // namespace op

constexpr uint64_t kRingWords = 262144;  // the 1 MiB ring of the tests
constexpr uint64_t kEnd = kRingStart + kRingWords;

using WirePageTest = PageTest;

TEST_F(WirePageTest, InstallsSaysHelloAndAttachesTheBuffer) {
  Start();
  ASSERT_EQ(page_->MessagesOf("hello").size(), 1u);
  EXPECT_EQ(page_->MessagesOf("hello")[0]["href"], "https://page.test/index.html");
  EXPECT_EQ(Eval("navigator.gpu.getPreferredCanvasFormat()"), "bgra8unorm");
  EXPECT_EQ(Eval("navigator.gpu.wgslLanguageFeatures.size"), "0");
  EXPECT_EQ(Eval("typeof __zwire.vblankMs"), "function");
  EXPECT_EQ(Eval("__zwire.cfg.raf"), "page");
  EXPECT_EQ(Eval("__zwire.nativeGpu"), "false");
  EXPECT_EQ(Eval("GPUBufferUsage.BLAS_INPUT + ',' + GPUTextureUsage.RENDER_ATTACHMENT"), "1024,16");
  EXPECT_EQ(Eval("Object.isFrozen(GPUMapMode)"), "true");
  EXPECT_EQ(Eval("host.rt.feature"), "experimental-ray-query");
  // Attached: views over the region, the fast path's limit at BASE.
  EXPECT_EQ(Eval("__t.BASE + ',' + __t.END + ',' + __t.LIM"), "64,262208,64");
  EXPECT_TRUE(page_->uncaught().empty());
}

// The script does nothing in a document that is not the host's, or the second time.
TEST_F(WirePageTest, InstallsOnlyOnceAndOnlyInsideTheHost) {
  struct Case {
    const char* name;
    std::string before;  // run first in the page
    std::string script;  // then this
  };
  const std::string again = PageScript(R"({"raf":"page"})");
  const Case cases[] = {
      {"a second injection", "globalThis.first = __zwire;", again},
      {"no configuration", "delete globalThis.__zwire; delete globalThis.__ZW_CFG;",
       std::string(PageScriptSource())},
      {"no web view", "delete globalThis.__zwire; globalThis.chrome = {};", again},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start();
    Run(c.before);
    Run(c.script);
    EXPECT_EQ(page_->MessagesOf("hello").size(), 1u);
    EXPECT_EQ(Eval("globalThis.first === undefined ? typeof __zwire : String(first === __zwire)"),
              std::string(c.name) == "a second injection" ? "true" : "undefined");
    EXPECT_TRUE(page_->uncaught().empty());
  }
}

TEST_F(WirePageTest, TheFirstWriteTakesTheSlowPathWhichSetsTheLimit) {
  Start(WithDevice());
  GetDevice();
  EXPECT_EQ(Eval("__t.LIM"), "64");
  // Nothing consumed yet: all but the two reserved words are free, and the limit stops one word
  // short of END.
  EXPECT_EQ(Eval("__t.free()"), std::to_string(kRingWords - 2));
  Run("device.pushErrorScope('validation'); __zwire.flush();");
  EXPECT_EQ(Eval("__t.P + ',' + __t.LIM"), "66," + std::to_string(kEnd - 2));
  // The host consumed what was flushed: with H_DONE at the write total the ring is free again.
  EXPECT_EQ(page_->wire().consumed(), 2u);
  EXPECT_EQ(Eval("__t.free()"), std::to_string(kRingWords - 2));
}

// 131071 two-word records fill every free word; the next would end on the ring's last word, so
// the page waits for the host, writes WRAP there and goes on at BASE.
TEST_F(WirePageTest, ARecordThatWouldEndOnTheLastWordWrapsFirst) {
  Start(WithDevice());
  GetDevice();
  page_->ClearSeen();
  Run(R"(
    for (let i = 0; i < 131071; i++) device.pushErrorScope('validation');
    globalThis.before = __t.P + ',' + __zwire.stats.overruns + ',' + __zwire.stats.wraps;
    device.pushErrorScope('out-of-memory');
    globalThis.after = __t.P + ',' + __zwire.stats.overruns + ',' + __zwire.stats.wraps;
    __zwire.flush();
  )");
  EXPECT_EQ(Eval("before"), std::to_string(kEnd - 2) + ",0,0");
  EXPECT_EQ(Eval("after"), "66,1,1");
  const uint32_t wrap = page_->region()->PageLoadWord(kEnd - 2);
  EXPECT_EQ(wrap, 0x101u);
  EXPECT_EQ(page_->region()->PageLoadWord(kRingStart), (op::kPushScope | (2u << 8)));
  EXPECT_EQ(page_->region()->PageLoadWord(kRingStart + 1), 1u);  // out-of-memory
  // The WRAP's words count as written and consumed.
  EXPECT_EQ(page_->wire().consumed(), static_cast<uint32_t>(kRingWords + 2));
  EXPECT_EQ(page_->wire().read_pos(), kRingStart + 2);
  EXPECT_EQ(page_->RecordsOf(op::kPushScope).size(), 131072u);
  EXPECT_TRUE(HostErrors().empty());
}

// The host decodes nothing (no device), so the ring stays full until the page gives up after 20
// s of its clock.
TEST_F(WirePageTest, ARingFullForTwentySecondsThrows) {
  Start(ByHand());
  GetDevice();
  page_->Run(R"(
    try {
      for (let i = 0; i < 131071; i++) device.pushErrorScope('validation');
      globalThis.before = __zwire.stats.overruns;
      device.pushErrorScope('validation');
    } catch (e) {
      globalThis.thrown = e.message;
    }
  )");
  // The page posts its total before it waits: from then on it counts.
  // The record would end on the last word: the WRAP goes first (into a reserved word), then the
  // page finds the lap's words all unconsumed.
  ASSERT_TRUE(page_->RunUntil([&] { return !page_->Flushes().empty(); }));
  EXPECT_EQ(page_->Flushes()[0], static_cast<double>(kRingWords));
  page_->AdvanceClock(20000);
  page_->RunUntilIdle();
  EXPECT_EQ(Eval("thrown"), "gpu-wire: ring full for 20 s (2 words wanted, -2 free)");
  EXPECT_EQ(Eval("before + ',' + __zwire.stats.overruns + ',' + __zwire.stats.waitMs"), "0,1,20000");
  // The records before it stay; nothing of the failed one was written.
  EXPECT_EQ(Eval("__t.P"), "64");
}

TEST_F(WirePageTest, FlushesOncePerTaskAndNeverWithoutNewWords) {
  Start(WithDevice());
  GetDevice();
  page_->ClearSeen();
  Run("device.queue.submit([]); device.queue.submit([]);");
  EXPECT_EQ(page_->Flushes(), (std::vector<double>{4}));
  Run("__zwire.flush();");
  EXPECT_EQ(page_->Flushes().size(), 1u);
  Run("device.pushErrorScope('internal'); __zwire.flush(); __zwire.flush();");
  EXPECT_EQ(page_->Flushes(), (std::vector<double>{4, 6}));
  EXPECT_EQ(Payloads(op::kPushScope), (std::vector<std::vector<uint32_t>>{{2}}));
  EXPECT_EQ(Eval("__zwire.stats.flushes + ',' + __zwire.stats.maxUnflushed"), "2,4");
}

TEST_F(WirePageTest, IdsStartAtSixteenAndComeBackLastInFirstOut) {
  Start(WithDevice());
  GetDevice();
  Run(R"(
    const e = device.createCommandEncoder();
    const a = e.beginComputePass(), b = e.beginComputePass(), c = e.beginComputePass();
    a.end();
    c.end();
    globalThis.ids = [e, a, b, c, e.beginComputePass(), e.beginComputePass(), e.beginComputePass()]
        .map((x) => x._id).join(',');
  )");
  EXPECT_EQ(Eval("ids"), "16,0,18,0,19,17,20");
  EXPECT_EQ(Eval("__t.FREE.length"), "0");
}

TEST_F(WirePageTest, ARepliesTokenSettlesOnlyItsOwnPromise) {
  Start(WithDevice());
  GetDevice();
  // A token no record carries, so that only this test answers it (the host answers ON_DONE).
  Run("globalThis.state = 'waiting'; const [k, p] = __t.promise(); globalThis.k = k;"
      " p.then(() => state = 'done');");
  const uint32_t k = std::stoul(Eval("k"));
  page_->Post({{"t", "done"}, {"k", k + 7}});
  page_->RunUntilIdle();
  EXPECT_EQ(Eval("state"), "waiting");
  page_->Post({{"t", "done"}, {"k", k}});
  page_->RunUntilIdle();
  EXPECT_EQ(Eval("state"), "done");
  EXPECT_TRUE(page_->uncaught().empty());
}

// Messages the script does not route go to the page's own handler, when it has one.
TEST_F(WirePageTest, UnknownMessagesReachThePagesHandler) {
  Start();
  Run("globalThis.seen = []; globalThis.__zwireOnMessage = (m) => seen.push(m.t);");
  page_->Post({{"t", "custom"}});
  page_->Post(Json(5));
  page_->Post({{"t", "other"}, {"x", 1}});
  page_->RunUntilIdle();
  EXPECT_EQ(Eval("seen.join(',')"), "custom,other");
}

TEST_F(WirePageTest, PingIsAnsweredWithPong) {
  Start();
  Run("__zwire.ping().then((m) => { globalThis.pong = JSON.stringify(m); });");
  EXPECT_EQ(Eval("pong"), R"({"t":"pong","k":1})");
}

// A second end(), finish() or submit of one object gave its id back twice, so two live objects
// shared it. The id goes back once; the object names nothing from then on.
TEST_F(WirePageTest, AnIdGoesBackOnceAndTheSecondReleaseNamesNothing) {
  struct Case {
    const char* name;
    std::string script;
    uint32_t op;
    std::vector<uint32_t> second;  // payload of the second release's record
    std::string host_error;        // what the host says of it ("" where it has no record yet)
  };
  const Case cases[] = {
      {"end", "const e = device.createCommandEncoder(); const p = e.beginComputePass(); "
              "p.end(); p.end();",
       kOpEndPass, {}, "wire: end() without a pass"},
      {"finish", "const e = device.createCommandEncoder(); e.finish(); e.finish();", op::kFinish,
       {0, 16}, "wire: finish() on a finished encoder"},
      {"submit", "const cb = device.createCommandEncoder().finish(); "
                 "device.queue.submit([cb]); device.queue.submit([cb]);",
       op::kSubmit, {1, 0}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start(WithDevice());
    GetDevice();
    page_->ClearSeen();
    Run(c.script + "__zwire.flush(); globalThis.free = __t.FREE.join(',');");
    ASSERT_EQ(Payloads(c.op).size(), 2u);
    EXPECT_EQ(Payloads(c.op)[1], c.second);
    // No id is on the stack twice.
    const std::string free = Eval("free");
    EXPECT_EQ(Eval("new Set(__t.FREE).size === __t.FREE.length"), "true") << free;
    if (!c.host_error.empty()) {
      EXPECT_EQ(HostErrors(), std::vector<std::string>{c.host_error});
    }
  }
  // The second end() selects id 0 first, so the host ends no pass: not the one that took the
  // id over. (The passes run on the fixture's encoder, id 26.)
  Start(WithDevice());
  GetDevice();
  FillObjects(page_->wire(), page_->attached_device(), page_->attached_queue());
  page_->ClearSeen();
  Run(R"(
    const e = device.createCommandEncoder();
    e._id = 26;
    const p = e.beginComputePass();
    p.end();
    const q = e.beginComputePass();
    p.end();
    __zwire.flush();
    globalThis.ids = p._id + ',' + q._id;
  )");
  EXPECT_EQ(Eval("ids"), "0,17");
  EXPECT_EQ(Payloads(kOpSelect), (std::vector<std::vector<uint32_t>>{{0}}));
  EXPECT_EQ(page_->wire().selected_pass(), 0u);
  EXPECT_TRUE(std::holds_alternative<gpu::ComputePassEncoderHandle>(page_->wire().Slot(17)));
  const std::vector<std::string> errors = HostErrors();
  EXPECT_EQ(std::count(errors.begin(), errors.end(), "wire: end() without a pass"), 1);
}

// A JSON text whose record would pass 16,777,215 words wrapped the 24-bit length: the record is
// refused before anything is written.
TEST_F(WirePageTest, AJsonRecordLongerThanTheLengthFieldIsRefused) {
  struct Case {
    const char* name;
    std::string text;  // JavaScript expression of the text
    std::string error;
  };
  const Case cases[] = {
      // 67108849 bytes: 4 + 16777213 words.
      {"ascii", "'x'.repeat(67108849)",
       "gpu-wire: record of 16777217 words is longer than 16777215"},
      // 22369616 three-byte characters: 67108848 bytes, 4 + 16777212 words.
      {"three-byte", "'\\u20ac'.repeat(22369616)",
       "gpu-wire: record of 16777216 words is longer than 16777215"},
  };
  Start(WithDevice());
  GetDevice();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Run("globalThis.before = __t.P; globalThis.thrown = '';"
        "try { __t.jsonRec(__t.OP.CREATE, 1, 40, " + c.text + "); }"
        "catch (e) { thrown = e.message; }");
    EXPECT_EQ(Eval("thrown"), c.error);
    EXPECT_EQ(Eval("__t.P === before"), "true");
  }
}

// The longest record that fits the length field: 16,777,215 words, in a ring large enough.
TEST_F(WirePageTest, AJsonRecordOfTheLongestLengthIsWritten) {
  Start(WithDevice(65));
  GetDevice();
  page_->ClearSeen();
  // 4 + 16777211 words: 67108844 bytes.
  Run("__t.jsonRec(__t.OP.CREATE, 1, 40, 'y'.repeat(67108844)); __zwire.flush();");
  ASSERT_EQ(page_->records().size(), 1u);
  EXPECT_EQ(page_->records()[0].words[0], op::kCreate | (0xffffffu << 8));
  EXPECT_EQ(page_->records()[0].words[3], 67108844u);
  EXPECT_EQ(page_->wire().consumed(), 0xffffffu);
}

TEST_F(WirePageTest, JsonRecordsAreUtf8WithTheirIdsInPlaceOfObjects) {
  Start(WithDevice());
  GetDevice();
  page_->ClearSeen();
  Run(R"(
    const view = { _id: 18, label: 'v' };
    __t.jsonRec(__t.OP.CREATE, 3, 40, { view, name: 'gr\u00fc\u00dfe \u20ac \ud83d\ude00 \ud800' });
    __zwire.flush();
  )");
  ASSERT_EQ(page_->records().size(), 1u);
  const std::vector<uint32_t>& words = page_->records()[0].words;
  const std::string expected = "{\"view\":18,\"name\":\"gr\xc3\xbc\xc3\x9f" "e \xe2\x82\xac \xf0\x9f\x98\x80 \\ud800\"}";
  ASSERT_EQ(words[3], expected.size());
  EXPECT_EQ(words[0] >> 8, 4 + (expected.size() + 3) / 4);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(words.data() + 4), words[3]), expected);
  // A lone surrogate in a text written as it stands becomes U+FFFD.
  page_->ClearSeen();
  Run("__t.jsonRec(__t.OP.CREATE, 3, 40, 'a\\ud800b'); __zwire.flush();");
  const std::vector<uint32_t>& raw = page_->records()[0].words;
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(raw.data() + 4), raw[3]), "a\xef\xbf\xbd" "b");
}

}  // namespace
}  // namespace zantrel_host::wire::testing
