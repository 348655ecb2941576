// The page's host calls on the Null back end through the stand-ins: each UP call's result or
// failure with its flag, the frame-generation switch at the frame boundary, UP_EVAL and FG_PREP
// with their record lengths, and what a new document or device does to the page's upscalers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/src/wire/host_calls.h"
#include "host/src/wire/messages.h"
#include "host/src/wire/opcodes.h"
#include "host/src/wire/testing/standin_vendor.h"
#include "host/src/wire/testing/wire_fixture.h"

namespace zantrel_host::wire {
namespace {

using namespace testing;  // NOLINT: ids and record helpers of the fixture

// Ok and Failure spell this 7 out in their strings, so a new value has to go there too. It must
// not be 0, the token that asks for no reply.
constexpr uint32_t kToken = 7;

// The token goes into the record itself, so two calls put in one flush can be told apart by the
// "k" of their replies.
std::vector<uint32_t> Up(UpCall call, uint32_t token, std::string_view args) {
  return JsonRecord(kOpUp, static_cast<uint32_t>(call), token, args);
}

// An UP_EVAL of `len` words naming the fixture's texture for every required texture; word w from
// 8 on holds the float w - 7, but for the guide ids of the long form.
std::vector<uint32_t> Eval(uint32_t upscaler, uint32_t len) {
  // `len` must be at least 6, as words 1 to 5 are written whatever the length. Words 6 and 7 stay
  // 0, which the wire accepts as no texture.
  std::vector<uint32_t> words(len, 0);
  words[0] = Header(kOpUpEval, len);
  words[1] = upscaler;
  for (int i = 2; i <= 5; ++i) words[i] = kTextureId;
  for (uint32_t i = 8; i < len; ++i) words[i] = F32Word(static_cast<float>(i - 7));
  // The loop above has just put float bits into words 82 to 85, where the long form expects
  // texture ids. Unless they go back to 0 the wire would look those bits up as textures. Word 86
  // is again a float, 79.
  if (len >= 118) std::fill(words.begin() + 82, words.begin() + 86, 0);  // no guide textures
  return words;
}

// A frame-generation prepare record: two texture ids, then floats. Word w from 3 on holds the
// float w, so a float's value names the word it came from; the default 24 words carry 21 floats, 3
// to 23.
std::vector<uint32_t> Prep(uint32_t len = 24) {
  std::vector<uint32_t> words(len, 0);
  words[0] = Header(kOpFgPrep, len);
  words[1] = words[2] = kTextureId;
  for (uint32_t i = 3; i < len; ++i) words[i] = F32Word(static_cast<float>(i));
  return words;
}

class HostCallsTest : public WireFixture {
 protected:
  // A wire with the stand-ins (both, or only some), a hello done.
  void WithVendors(bool upscalers, bool frame_gen) {
    upscalers_ = upscalers ? std::make_shared<StandinUpscalerHost>() : nullptr;
    // The records name one texture for colour and output: a copy would be a texture onto itself.
    if (upscalers_) upscalers_->copy = false;
    frame_gen_standin_ = frame_gen ? std::make_shared<StandinFrameGen>() : nullptr;
    upscaler_host_ = upscalers_;
    frame_gen_ = frame_gen_standin_;
    Build({{"ZANTREL_WIRE_PIPES", "0"}});
  }

  // The posts of this flush: "up" replies and uncaptured errors, compact JSON.
  std::vector<std::string> Run(const std::vector<std::vector<uint32_t>>& records) {
    // All records go in before the single flush, so a test can show how records of one flush
    // affect each other, such as two switches where the later one wins.
    for (const auto& record : records) Put(record);
    Flush();
    std::vector<std::string> out;
    for (const std::string& post : page_->Take()) {
      const Json json = Json::parse(post);
      if (json["t"] == "up") out.push_back(json.dump());
      if (json["t"] == "err") out.push_back("err: " + json["m"].get<std::string>());
    }
    // Posts keep their order, and posts of other types are dropped. The dump keeps the order of
    // the keys, so an expected string has to list them as the wire writes them.
    return out;
  }
  // Sends one call in a flush of its own. With no post or several it returns their number as text,
  // so the comparison fails with a readable message instead of indexing an empty vector. A lone
  // error post comes back with its "err: " prefix.
  std::string Reply(UpCall call, std::string_view args) {
    const std::vector<std::string> posts = Run({Up(call, kToken, args)});
    return posts.size() == 1 ? posts[0] : "posts: " + std::to_string(posts.size());
  }
  // `result` is pasted in as it is, so it must be compact JSON with its keys in the reply's order;
  // a call with nothing to return gives null.
  static std::string Ok(std::string_view result) {
    return R"({"t":"up","k":7,"r":)" + std::string(result) + "}";
  }
  // `text` is not escaped, so it must hold no quote or backslash. `ns` is the flag that makes the
  // page see a NotSupportedError.
  static std::string Failure(std::string_view text, bool ns) {
    return R"({"t":"up","k":7,"e":")" + std::string(text) + R"(","ns":)" + (ns ? "true" : "false") + "}";
  }

  // Either pointer is null when WithVendors left that object out, so a test may use only the ones
  // it asked for.
  std::shared_ptr<StandinUpscalerHost> upscalers_;
  std::shared_ptr<StandinFrameGen> frame_gen_standin_;
};

TEST_F(HostCallsTest, WithoutVendorObjectsEachCallAnswersAsAHostWithoutThem) {
  WithVendors(false, false);
  struct Row {
    UpCall call;
    const char* args;
    std::string reply;
  };
  // The flag separates two kinds of failure: true where the vendor object is absent, false for a
  // call number outside 1 to 12, tried here with 0 and 13. The update calls need no vendor object
  // and give a result.
  const Row rows[] = {
      // A query is a result; creating is a failure the page sees as NotSupportedError.
      {UpCall::kQuery, "{}",
       Ok(R"j({"available":false,"reason":"no upscaler backend (--sl / --fsr / --xess)"})j")},
      {UpCall::kCreate, R"({"kind":"fsr","w":64,"h":64})", Failure(msg::kNoUpscalerBackend, true)},
      {UpCall::kStats, R"({"id":1})", Failure(msg::kNoUpscalerBackend, true)},
      {UpCall::kDestroy, R"({"id":1})", Failure(msg::kNoUpscalerBackend, true)},
      {UpCall::kReflexSet, R"({"mode":1})", Failure(msg::kNoUpscalerBackend, true)},
      {UpCall::kFgQuery, "{}", Ok(R"({"available":false,"reason":"frame generation: run with --fsr"})")},
      {UpCall::kFgSet, R"({"enabled":true})", Failure(msg::kFramegenNeedsFsr, true)},
      {UpCall::kFgCapture, R"({"count":3})", Failure(msg::kFramegenNeedsFsr, true)},
      {UpCall::kUpdateState, "{}",
       Ok(R"({"installed":false,"current":"","available":null,"downloaded":null,)"
          R"("checking":false,"error":null,"pct":0})")},
      {UpCall::kUpdateRestart, "{}", Ok("false")},
      {static_cast<UpCall>(13), "{}", Failure("wire: host.upscaler call 13", false)},
      {static_cast<UpCall>(0), "{}", Failure("wire: host.upscaler call 0", false)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(static_cast<uint32_t>(row.call));
    EXPECT_EQ(Reply(row.call, row.args), row.reply);
  }
  // Checked apart from the table because only the presence of the gate and pace members is tested,
  // not their contents.
  const Json reflex = Json::parse(Reply(UpCall::kReflexStats, "{}"))["r"];
  EXPECT_EQ(reflex["available"], false);
  EXPECT_TRUE(reflex.contains("gate") && reflex.contains("pace"));
}

TEST_F(HostCallsTest, TheStandInsAnswerEveryCall) {
  WithVendors(true, true);
  struct Row {
    const char* name;
    UpCall call;
    const char* args;
    std::string reply;
  };
  // The rows share one wire and depend on their order: the first creates upscaler 1, which the
  // stats and destroy rows name, and capture(0) returns the three files that capture(3) armed.
  const Row rows[] = {
      {"create", UpCall::kCreate, R"({"kind":"fsr","mode":"quality","w":64,"h":32,"flags":9})",
       Ok(R"({"id":1,"renderSize":[32,16],"renderMin":[32,16],"renderMax":[32,16]})")},
      // The registry's own not-supported flag passes through.
      {"create of a kind the host lacks", UpCall::kCreate, R"({"kind":"dlss"})",
       Failure("upscaler kind dlss is not available", true)},
      {"create with a bad mode", UpCall::kCreate, R"({"kind":"fsr","mode":"x"})",
       Failure("unknown mode x", false)},
      {"stats", UpCall::kStats, R"({"id":1})", Ok(R"({"evaluates":0})")},
      {"stats of no upscaler", UpCall::kStats, R"({"id":5})", Failure("stats: upscaler destroyed", false)},
      {"reflex on", UpCall::kReflexSet, R"({"mode":1,"frameLimitUs":8000})", Ok("null")},
      {"capture(3) arms three", UpCall::kFgCapture, R"({"count":3})", Ok(R"({"armed":3})")},
      {"capture(0) writes them", UpCall::kFgCapture, R"({"count":0})",
       Ok(R"(["capture-0.bmp","capture-1.bmp","capture-2.bmp"])")},
      {"destroy", UpCall::kDestroy, R"({"id":1})", Ok("null")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(Reply(row.call, row.args), row.reply);
  }
  EXPECT_EQ(upscalers_->calls.front(), "create fsr quality 64x32 flags 9");
  // The destroy row removed id 1, and the two refused creates must not have left an entry behind.
  EXPECT_TRUE(wire_->host_calls().page_upscalers.empty());
  EXPECT_EQ(upscalers_->live(), 0u);

  const Json query = Json::parse(Reply(UpCall::kFgQuery, "{}"))["r"];
  EXPECT_EQ(query.dump(), R"({"available":true,"version":"stand-in","proxy":false})");
  const Json stats = Json::parse(Reply(UpCall::kFgStats, R"({"reset":true})"))["r"];
  std::vector<std::string> keys;
  for (const auto& item : stats.items()) keys.push_back(item.key());
  // Compares the key names in order, so a reordered report fails as well as a missing member.
  EXPECT_EQ(keys, (std::vector<std::string>{"proxy", "live", "limit", "limiterDrains", "pipe",
                                            "captureArmed", "reflexGate", "pace"}));
  EXPECT_EQ(stats["pipe"].dump(), R"({"on":false,"switches":0,"cost50":0.0,"cost90":0.0})");
}

TEST_F(HostCallsTest, ReflexModesAndPacing) {
  WithVendors(true, false);
  struct Row {
    const char* args;
    std::pair<uint32_t, uint32_t> sent;
    bool pacer_on;
  };
  // The pacer's state carries over from row to row. The third row turns it off, and only so does
  // the fourth show that "auto" changes nothing: it is still off there, until the fifth turns it
  // on.
  const Row rows[] = {
      // A number above 2 is boost; anything that is no whole number is off.
      {R"({"mode":7,"frameLimitUs":100})", {2, 100}, true},
      {R"({"mode":"max"})", {0, 0}, true},
      {R"({"mode":-1,"pace":false})", {0, 0}, false},
      {R"({"mode":1,"pace":"auto"})", {1, 0}, false},  // only a boolean sets the pacer
      {R"({"mode":2,"pace":true})", {2, 0}, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.args);
    // Without this the size check below would also count the calls of earlier rows.
    upscalers_->reflex_options().calls.clear();
    EXPECT_EQ(Reply(UpCall::kReflexSet, row.args), Ok("null"));
    ASSERT_EQ(upscalers_->reflex_options().calls.size(), 1u);
    EXPECT_EQ(upscalers_->reflex_options().calls[0], row.sent);
    EXPECT_EQ(wire_->pacer().enabled(), row.pacer_on);
  }
  // A refusal by the vendor is an ordinary failure with the flag false. A host that has upscalers
  // but no Reflex, as set up next, answers with the flag true.
  upscalers_->reflex_options().fail = "reflex refused";
  EXPECT_EQ(Reply(UpCall::kReflexSet, "{}"), Failure("reflex refused", false));
  upscalers_->with_reflex = false;
  EXPECT_EQ(Reply(UpCall::kReflexSet, "{}"), Failure(msg::kReflexNeedsSl, true));
}

TEST_F(HostCallsTest, FrameGenerationSwitchesAtTheFrameBoundary) {
  WithVendors(true, true);
  // Between frames it switches during the decode of its record.
  EXPECT_EQ(Reply(UpCall::kFgSet, R"({"enabled":true,"flags":3,"limit":false})"),
            Ok(R"({"enabled":true,"provider":"stand-in","variant":"new","vramMB":0})"));
  EXPECT_TRUE(wire_->FrameGenLive());
  // The request said "limit":false. The next one that takes effect leaves the member out, and the
  // limit is then back to true.
  EXPECT_FALSE(wire_->FramegenLimit());

  // Within a frame (a canvas texture in flight) the later of two requests wins; the earlier one
  // is answered at once, the later one at the boundary.
  wire_->SetCanvasTexture(kTextureId);
  EXPECT_EQ(Run({Up(UpCall::kFgSet, 11, R"({"enabled":false})"),
                 Up(UpCall::kFgSet, 12, R"({"enabled":true})")}),
            std::vector<std::string>{
                R"({"t":"up","k":11,"e":"superseded by a later host.framegen.set","ns":false})"});
  // Only the request with token 12 is left waiting; it has had no reply yet.
  ASSERT_TRUE(wire_->host_calls().pending_framegen.has_value());
  // Plays the frame boundary by hand: the canvas texture is gone, then framegen_set carries out
  // the waiting switch and posts its reply.
  wire_->SetCanvasTexture(std::nullopt);
  wire_->framegen_set();
  const std::vector<std::string> answer = page_->Take();
  ASSERT_EQ(answer.size(), 1u);
  EXPECT_EQ(Json::parse(answer[0])["k"], 12);
  EXPECT_TRUE(wire_->FramegenLimit());
  EXPECT_FALSE(wire_->host_calls().pending_framegen.has_value());

  // A failed switch without a token reaches the page as an error.
  frame_gen_standin_->fail_set = "not enough video memory for frame generation: 9 of 8 MB in use";
  wire_->SetCanvasTexture(kTextureId);
  // Nothing is posted yet because the switch only waits; its failure shows at the boundary below.
  EXPECT_EQ(Run({Up(UpCall::kFgSet, 0, R"({"enabled":true})")}), std::vector<std::string>{});
  wire_->SetCanvasTexture(std::nullopt);
  wire_->framegen_set();
  EXPECT_EQ(Errors(), std::vector<std::string>{
                          "host.framegen: not enough video memory for frame generation: 9 of 8 MB in use"});
}

TEST_F(HostCallsTest, EvaluateRecordsPassTheirFloatsAndGuides) {
  WithVendors(true, false);
  // The first 24 characters are enough to show that the create succeeded, whatever else the result
  // holds. The records below rely on it having made upscaler 1.
  ASSERT_EQ(Reply(UpCall::kCreate, R"({"kind":"fsr","w":64,"h":64})").substr(0, 24),
            R"({"t":"up","k":7,"r":{"id)");
  struct Row {
    uint32_t len;
    std::vector<std::string> errors;
    size_t floats;
  };
  // Floats start at word 8, so 18 words give 10 and 81 give 73. They stop after word 81, so 100
  // words give only 74. At 118 words the guides' floats in words 86 to 117 add 32, making 106. 17
  // words is too short and is refused.
  const Row rows[] = {
      {17, {"err: wire: host.upscaler.evaluate record"}, 0},
      {18, {}, 10},
      {81, {}, 73},
      {100, {}, 74},  // no guides below 118 words
      {118, {}, 106},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.len);
    // Keeps a refused record from being judged by the floats of an earlier one.
    upscalers_->last_floats.clear();
    EXPECT_EQ(Run({Eval(1, row.len)}), row.errors);
    EXPECT_EQ(upscalers_->last_floats.size(), row.floats);
  }
  // The guides' floats come from words 86 on; the first 74 from word 8 on.
  EXPECT_EQ(upscalers_->last_floats[0], 1.f);
  // Index 73 is word 81, which holds 81 - 7 = 74. Index 74 skips the four guide ids and is word
  // 86, which holds 79.
  EXPECT_EQ(upscalers_->last_floats[73], 74.f);
  EXPECT_EQ(upscalers_->last_floats[74], 79.f);
  EXPECT_EQ(upscalers_->last_textures.textures[UpscalerTextures::kNormalRoughness], nullptr);
  // Four of the five rows were accepted; the 17-word record is not counted.
  EXPECT_EQ(wire_->host_calls().evaluates, 4u);

  // Three ways to fail after the length check: a buffer as a guide, a buffer in the optional word
  // 6, and an upscaler id nobody created. Each posts its own error, so one bad record does not
  // stop the rest of the flush, and the count stays at 4.
  std::vector<uint32_t> bad_guide = Eval(1, 118);
  bad_guide[82] = kBufferId;
  std::vector<uint32_t> bad_reactive = Eval(1, 82);
  bad_reactive[6] = kBufferId;
  EXPECT_EQ(Run({bad_guide, bad_reactive, Eval(9, 82)}),
            (std::vector<std::string>{"err: " + msg::NotATexture(kBufferId),
                                      "err: " + msg::NotATexture(kBufferId),
                                      "err: host.upscaler.evaluate: evaluate: upscaler destroyed"}));
  EXPECT_EQ(wire_->host_calls().evaluates, 4u);
}

// These records carry no token, so a missing vendor object is reported as an error post and not as
// a reply. Both errors arrive, in record order.
TEST_F(HostCallsTest, PerFrameRecordsWithoutTheirVendorObject) {
  WithVendors(false, false);
  EXPECT_EQ(Run({Eval(1, 82), Prep()}),
            (std::vector<std::string>{
                "err: host.upscaler.evaluate: no upscaler backend (run with --sl and / or --fsr and / or --xess)",
                "err: host.framegen.prepare: frame generation: run with --fsr"}));
}

TEST_F(HostCallsTest, PrepareRecordsHandTheCameraToFrameGeneration) {
  WithVendors(true, true);
  std::vector<uint32_t> bad_motion = Prep();
  bad_motion[2] = kBufferId;
  // One word short, then a buffer where word 2 needs a texture, then a good record. Only the last
  // reaches frame generation, which is why the count below is 1.
  EXPECT_EQ(Run({Prep(23), bad_motion, Prep()}),
            (std::vector<std::string>{"err: wire: host.framegen.prepare record",
                                      "err: " + msg::NotATexture(kBufferId)}));
  EXPECT_EQ(frame_gen_standin_->last_floats.size(), 21u);
  EXPECT_EQ(frame_gen_standin_->last_floats[0], 3.f);
  EXPECT_EQ(frame_gen_standin_->last_floats[20], 23.f);
  EXPECT_EQ(wire_->host_calls().prepares, 1u);
}

TEST_F(HostCallsTest, ANewDocumentOrDeviceDestroysThePagesUpscalers) {
  WithVendors(true, false);
  // The replies are ignored here; the list checked next shows that ids 1 and 2 were given out.
  for (int i = 0; i < 2; ++i) Reply(UpCall::kCreate, R"({"kind":"xess","w":8,"h":8})");
  EXPECT_EQ(wire_->host_calls().page_upscalers, (std::vector<uint32_t>{1, 2}));
  // destroy goes with token 0: nothing is posted, and a failure would be lost.
  EXPECT_EQ(Run({Up(UpCall::kDestroy, 0, R"({"id":1})")}), std::vector<std::string>{});
  EXPECT_EQ(wire_->host_calls().page_upscalers, std::vector<uint32_t>{2});
  EXPECT_EQ(wire_->host_stats()["upscalersLive"], 1);
  ASSERT_TRUE(wire_->ShareBuffer().ok());
  EXPECT_TRUE(wire_->host_calls().page_upscalers.empty());
  EXPECT_EQ(upscalers_->live(), 0u);
  EXPECT_EQ(upscalers_->calls.back(), "destroy 2");
}

TEST_F(HostCallsTest, AnUnreadableCallGetsNoReply) {
  WithVendors(true, false);
  // The record has a token, yet the failure comes as an error post and not as a reply. Only the
  // prefix is compared, as the rest is the parser's own text.
  const std::vector<std::string> posts = Run({JsonRecord(kOpUp, 1, kToken, "{not json")});
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_TRUE(posts[0].starts_with("err: wire json: ")) << posts[0];
}

TEST_F(HostCallsTest, UpdateCallsOffTheAllowedOriginAreRefused) {
  WithVendors(false, false);
  // The same two calls give results in the test without vendor objects, so the origin alone makes
  // the difference here.
  page_->origin_allowed = false;
  EXPECT_EQ(Reply(UpCall::kUpdateState, "{}"), Failure(msg::kUpdateOffOrigin, true));
  EXPECT_EQ(Reply(UpCall::kUpdateRestart, "{}"), Failure(msg::kUpdateOffOrigin, true));
}

}  // namespace
}  // namespace zantrel_host::wire
