// Reflex over the signed Streamline stand-in (build/testkeys) on the Null back end: options,
// the frame start, the once-per-frame markers through the binding's present hook, the script
// frame's markers, and the page wire's seams with a real sleep gate. What reached the library is
// read back from the stand-in's call log.
#include "host/src/upscale/reflex.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/src/presentation/reflex_sleep_gate.h"
#include "host/src/upscale/reflex_markers.h"
#include "host/src/upscale/reflex_wire.h"
#include "host/src/upscale/streamline.h"
#include "kestrine/worker_jobs.h"
#include "platform/gpu/null_backend_fixture.h"
#include "platform/signature/trust.h"

namespace zantrel_host {
namespace {

namespace fs = std::filesystem;
namespace gpu = zplatform::gpu;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

class ReflexTest : public gpu::NullBackendTest {
 protected:
  void SetUp() override {
    gpu::NullBackendTest::SetUp();
    static int counter = 0;
    // The process id keeps parallel runs apart and the counter keeps the tests of one process
    // apart, so no test reads another's log.
    dir_ = fs::path(::testing::TempDir()) /
           ("reflex-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    ::setenv("ZANTREL_STANDIN_LOG", (dir_ / "calls.log").c_str(), 1);
    // The published token is set through a free function and outlives any one Streamline, so a
    // token left by an earlier test has to be cleared here.
    PublishFrameToken(nullptr);
  }
  void TearDown() override {
    // The hook belongs to the process too. Left in place it would run SubmitMarkersOnce in later
    // tests that count marker calls.
    kestrine::SetPresentHook(nullptr);
    PublishFrameToken(nullptr);
    // Environment variables last as long as the process. ZANTREL_REFLEX_JS_MARKERS left at 1, for
    // example, would switch the next test's Init to script markers.
    for (const char* name : {"ZANTREL_STANDIN_LOG", "ZANTREL_STANDIN_SL",
                             "ZANTREL_REFLEX_JS_MARKERS", "ZANTREL_REFLEX_OPT"}) {
      ::unsetenv(name);
    }
    fs::remove_all(dir_);
  }

  // Brings the signed stand-in up with `behaviour` (JSON).
  Streamline& Init(const std::string& behaviour = "{}") {
    // A test may call Init twice, so each load gets its own file: behaviour-0.json, then
    // behaviour-1.json.
    const fs::path file = dir_ / ("behaviour-" + std::to_string(loads_++) + ".json");
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // library is loaded.
    std::ofstream(file) << behaviour;
    ::setenv("ZANTREL_STANDIN_SL", file.c_str(), 1);
    auto sl = Streamline::Init(ZANTREL_TESTKEYS_DIR, zsig::BuiltInTrust());
    EXPECT_TRUE(sl.ok()) << sl.error().Text();
    // Replaces the Streamline of an earlier Init, so references taken from that one must not be
    // used again. The look at the log that follows drops the start-up calls, and tests see just
    // what comes after Init.
    sl_ = std::move(sl).value();
    (void)Calls();
    return *sl_;
  }
  // The fixture holds the device because Streamline stores the bare WGPUDevice handle. A failed
  // ASSERT here leaves Bind but not the test that called it.
  void Bind() {
    device_ = MakeDevice();
    const zb::Status bound = sl_->SetDevice(device_.get());
    ASSERT_TRUE(bound.ok()) << bound.error().Text();
  }

  // The calls logged since the last look, without the thread names; `of` keeps only the calls
  // whose name starts with it.
  std::vector<std::string> Calls(std::string_view of = "") {
    std::vector<std::string> lines;
    // The filter runs after the log position has moved on, so calls that don't match are consumed
    // as well. After Calls("slReflex") a plain Calls() won't show a marker sent before it. An
    // empty prefix matches every line.
    for (const auto& [call, thread] : CallsWithThreads()) {
      if (call.rfind(of, 0) == 0) lines.push_back(call);
    }
    return lines;
  }
  // Reads the log from the start each time, skips the seen_ lines already returned and splits the
  // rest at the last " thread=", which is 8 characters long. "slReflexSleep token=1
  // thread=reflex-sleep" becomes the pair "slReflexSleep token=1" and "reflex-sleep".
  std::vector<std::pair<std::string, std::string>> CallsWithThreads() {
    std::ifstream in(dir_ / "calls.log");
    std::vector<std::pair<std::string, std::string>> lines;
    std::string line;
    size_t index = 0;
    while (std::getline(in, line)) {
      // The index also counts skipped lines, so after the loop it equals the number of lines in
      // the log and can be stored as the new position.
      if (index++ < seen_) continue;
      const size_t at = line.rfind(" thread=");
      lines.emplace_back(line.substr(0, at), line.substr(at + 8));
    }
    seen_ = index;
    return lines;
  }

  fs::path dir_;
  int loads_ = 0;
  size_t seen_ = 0;
  gpu::Device device_;
  // Declared after device_ and so destroyed before it: the fixture lets go of Streamline while the
  // device is still held.
  SharedStreamline sl_;
};

TEST_F(ReflexTest, OptionsBeforeADeviceAreKeptAndAppliedWhenItIsBound) {
  Streamline& sl = Init();
  // Without a device the call succeeds and just stores the values. They can be read back at once,
  // but nothing is sent to the library.
  const zb::Status early = ReflexSetOptions(sl, 2, 8000);
  ASSERT_TRUE(early.ok()) << early.error().Text();
  EXPECT_EQ(sl.reflex().mode, 2u);
  EXPECT_EQ(sl.reflex().frame_limit_us, 8000u);
  EXPECT_THAT(Calls("slReflex"), IsEmpty()) << "nothing to apply them to yet";

  Bind();
  EXPECT_THAT(Calls("slReflexSetOptions"),
              ElementsAre("slReflexSetOptions mode=2 limit=0 markers=0 version=1"))
      << "binding applies the stored mode without a frame limit";
  // The early limit of 8000 is lost on purpose: binding passes 0 as the limit, and that replaces
  // the stored value.
  EXPECT_EQ(sl.reflex().frame_limit_us, 0u);
  EXPECT_TRUE(sl.reflex().low_latency_available);
}

TEST_F(ReflexTest, OptionsAfterADeviceWithoutReflexAreRefused) {
  // With this feature list the lookup of the Reflex functions fails and their slots stay empty.
  // Binding still succeeds, because a failure to apply the Reflex options there is printed and not
  // returned.
  Streamline& sl = Init(R"({"features": [0, 4, 1000, 1001]})");
  ASSERT_TRUE(ReflexSetOptions(sl, 1, 0).ok()) << "before a device";
  Bind();
  // The same call that passed before the device is refused now: once a device is bound, an empty
  // slot is an error.
  const zb::Status late = ReflexSetOptions(sl, 1, 0);
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.error().message, "Reflex not loaded");
  EXPECT_FALSE(sl.reflex().low_latency_available);
  // The page's seam answers the same.
  const zb::Status page = StreamlineReflexOptions(sl_)->reflex_set_options(2, 0);
  ASSERT_FALSE(page.ok());
  EXPECT_EQ(page.error().message, "Reflex not loaded");
}

TEST_F(ReflexTest, OptionsReadTheMarkerSwitchOnEveryCallAndNameTheDriversRefusal) {
  // The results are used up one per call: the first 0 by the binding, the next three by the loop
  // below, and 14 by the last call.
  Streamline& sl = Init(
      R"({"results": {"slReflexSetOptions": [0, 0, 0, 0, 14]}, "lowLatencyAvailable": false})");
  Bind();
  (void)Calls();
  const struct {
    const char* opt;  // nullptr: unset
    const char* markers;
  } cases[] = {{"1", "1"}, {"true", "0"}, {nullptr, "0"}};
  // The variable changes after Init and between calls, so the expected lines hold only if it is
  // read anew each time. Just "1" turns the markers on; "true" counts as off, like an unset
  // variable.
  for (const auto& c : cases) {
    if (c.opt != nullptr) {
      ::setenv("ZANTREL_REFLEX_OPT", c.opt, 1);
    } else {
      ::unsetenv("ZANTREL_REFLEX_OPT");
    }
    ASSERT_TRUE(ReflexSetOptions(sl, 1, 4000).ok());
    EXPECT_THAT(Calls("slReflexSetOptions"),
                ElementsAre(std::string("slReflexSetOptions mode=1 limit=4000 markers=") +
                            c.markers + " version=1"))
        << (c.opt ? c.opt : "unset");
  }
  EXPECT_FALSE(sl.reflex().low_latency_available) << "the driver's state says so";

  const zb::Status refused = ReflexSetOptions(sl, 2, 1000);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, "slReflexSetOptions: eErrorReflexAPI (14)");
  // The request is stored even though the driver refused it, so the settings show what was asked
  // for and not what is in force.
  EXPECT_EQ(sl.reflex().mode, 2u) << "the values asked for stay";
  EXPECT_EQ(sl.reflex().frame_limit_us, 1000u);
}

TEST_F(ReflexTest, ArmingSaysHowItWent) {
  // Binding applies them (0), then the two arms: refused, accepted.
  Streamline& sl = Init(R"({"results": {"slReflexSetOptions": [0, 14, 0]}})");
  ::testing::internal::CaptureStderr();
  ArmReflex(sl);  // no device yet: nothing
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  // Set directly, without an options call, so that binding has a mode other than 0 to apply and
  // the last message names mode 1.
  sl.reflex().mode = 1;
  // Binding prints a line of its own, so it runs between the two captures and stays out of both.
  Bind();
  ::testing::internal::CaptureStderr();
  ArmReflex(sl);
  ArmReflex(sl);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[host] streamline: re-arm: slReflexSetOptions: eErrorReflexAPI (14)\n"
            "[host] streamline: reflex armed: mode 1, low latency true\n");
}

TEST_F(ReflexTest, ThreeSubmitsFromThreeThreadsSendOneAndTwoOnceWithTheFramesToken) {
  Streamline& sl = Init();
  Bind();
  kestrine::SetPresentHook(SubmitMarkersOnce);
  (void)Calls();

  // Takes token 1, sleeps with it and sends marker 0. From here the frame owes markers 1 and 2.
  BeginFrame(sl);
  std::vector<std::thread> submits;
  // Whichever thread reaches the hook first sends both markers; the other two must find the debt
  // already paid.
  for (int i = 0; i < 3; ++i) submits.emplace_back([] { kestrine::CallPresentHook(); });
  // All submits have to be finished before the log is read, or a late marker could be missed.
  for (std::thread& submit : submits) submit.join();
  ScriptFrameMarkers(sl);  // after the callbacks: already sent
  EXPECT_THAT(Calls(), ElementsAre("slGetNewFrameToken frame=1 token=1",
                                   "slReflexSleep token=1",
                                   "slPCLSetMarker marker=0 token=1",
                                   "slPCLSetMarker marker=1 token=1",
                                   "slPCLSetMarker marker=2 token=1"));

  // A frame whose callbacks submit nothing gets them after its callbacks.
  BeginFrame(sl);
  // The order is turned round here: the end of the callbacks sends the pair, and the submit that
  // follows must add nothing.
  ScriptFrameMarkers(sl);
  kestrine::CallPresentHook();
  EXPECT_THAT(Calls("slPCLSetMarker"), ElementsAre("slPCLSetMarker marker=0 token=2",
                                                   "slPCLSetMarker marker=1 token=2",
                                                   "slPCLSetMarker marker=2 token=2"));
}

TEST_F(ReflexTest, WithScriptMarkersTheHookSendsNothingAndTheCallbacksEndSendsBoth) {
  ::setenv("ZANTREL_REFLEX_JS_MARKERS", "1", 1);
  // The script marker switch is read once, in Init, so the variable has to be set before this
  // line.
  Streamline& sl = Init();
  Bind();
  kestrine::SetPresentHook(SubmitMarkersOnce);
  (void)Calls();
  for (int frame = 1; frame <= 2; ++frame) {
    BeginFrame(sl);
    kestrine::CallPresentHook();
    const std::string token = std::to_string(frame);
    // Looking here also consumes marker 0, so the next look holds just what the end of the
    // callbacks sent.
    EXPECT_THAT(Calls("slPCLSetMarker"), ElementsAre("slPCLSetMarker marker=0 token=" + token));
    ScriptFrameMarkers(sl);
    kestrine::CallPresentHook();
    EXPECT_THAT(Calls("slPCLSetMarker"), ElementsAre("slPCLSetMarker marker=1 token=" + token,
                                                     "slPCLSetMarker marker=2 token=" + token));
  }
}

TEST_F(ReflexTest, AFrameWithoutATokenSleepsAndMarksNothing) {
  // The first token request succeeds and the second is refused with code 13.
  Streamline& sl = Init(R"({"results": {"slGetNewFrameToken": [0, 13]}})");
  Bind();
  kestrine::SetPresentHook(SubmitMarkersOnce);
  BeginFrame(sl);
  ASSERT_NE(sl.frame_token(), nullptr);
  // Pays the first frame's markers, so that anything logged later can only come from the second
  // frame.
  ScriptFrameMarkers(sl);
  (void)Calls();
  BeginFrame(sl);  // refused: the frame has no token
  // The first frame's token must not stay current, or the second frame would sleep and mark under
  // the wrong token.
  EXPECT_EQ(sl.frame_token(), nullptr);
  kestrine::CallPresentHook();
  EXPECT_FALSE(PclMarker(sl, 3));
  // The refused request still carries frame=2, because the index goes up before the library is
  // asked. It is the sole call: no sleep and no marker follow it.
  EXPECT_THAT(Calls(), ElementsAre(HasSubstr("slGetNewFrameToken frame=2")));
}

TEST_F(ReflexTest, TheDriversStateCarriesTheMarkersOfEachFrame) {
  Streamline& sl = Init();
  Bind();
  // Each frame sends the full set: 0 from BeginFrame, 1 and 2 from ScriptFrameMarkers, then 3, 4
  // and 5 directly.
  for (int frame = 0; frame < 2; ++frame) {
    BeginFrame(sl);
    ScriptFrameMarkers(sl);
    for (uint32_t marker : {3u, 4u, 5u}) ASSERT_TRUE(PclMarker(sl, marker));
  }
  (void)Calls();
  const std::unique_ptr<ZvSlReflexState> state = ReflexGetState(sl);
  ASSERT_NE(state, nullptr);
  EXPECT_THAT(Calls(), ElementsAre("slReflexGetState version=2 report_version=1"));
  EXPECT_TRUE(state->low_latency_available);
  EXPECT_TRUE(state->latency_report_available);
  // Reports start with the oldest frame, so report 0 is frame 1 and report 1 is frame 2.
  // Neighbouring times may be equal, hence LE between the stages.
  for (int i = 0; i < 2; ++i) {
    const ZvSlReflexFrameReport& r = state->frame_report[i];
    EXPECT_EQ(r.frame_id, static_cast<uint64_t>(i + 1));
    EXPECT_GT(r.sim_start_time, 0u);
    EXPECT_LE(r.sim_start_time, r.sim_end_time);
    EXPECT_LE(r.sim_end_time, r.render_submit_start_time);
    EXPECT_LE(r.render_submit_start_time, r.render_submit_end_time);
    EXPECT_LE(r.render_submit_end_time, r.present_start_time);
    EXPECT_LE(r.present_start_time, r.present_end_time);
  }
  // Two frames were marked, so the third slot is still zero; a frame_id of 0 tells an unused slot
  // from a report.
  EXPECT_EQ(state->frame_report[2].frame_id, 0u);

  // This Init replaces the Streamline that sl refers to, so the code below goes through sl_
  // instead.
  Init(R"({"reflexReports": [{"frameId": 7, "simStart": 100, "gpuFrameUs": 900}],
           "lowLatencyAvailable": false})");
  Bind();
  const std::unique_ptr<ZvSlReflexState> given = ReflexGetState(*sl_);
  ASSERT_NE(given, nullptr);
  EXPECT_FALSE(given->low_latency_available);
  EXPECT_EQ(given->frame_report[0].frame_id, 7u);
  EXPECT_EQ(given->frame_report[0].sim_start_time, 100u);
  EXPECT_EQ(given->frame_report[0].gpu_frame_time_us, 900u);
}

// The page's seam with a real gate: with Reflex live the sleep runs on "reflex-sleep" and the
// tick takes its token; with Reflex off the tick's own sleep runs on the calling thread.
TEST_F(ReflexTest, ThePageSleepsThroughTheGate) {
  Streamline& sl = Init();
  // The source gates only with a mode other than 0 and low latency available, so the mode is set
  // before binding applies it.
  sl.reflex().mode = 1;
  Bind();
  const auto markers = StreamlineLatencyMarkers(sl_);
  std::mutex mutex;
  std::condition_variable woken;
  int wakes = 0;
  // Declared after the mutex, the condition variable and the counter its callback captures, so it
  // is destroyed before them.
  presentation::ReflexSleepGate gate([&] {
    std::lock_guard lock(mutex);
    ++wakes;
    woken.notify_all();
  });
  (void)Calls();

  // False holds the tick: the sleep has been handed to the gate's thread and its token is not
  // ready yet.
  EXPECT_FALSE(markers->ReflexSleepAsync(gate));
  {
    std::unique_lock lock(mutex);
    // The predicate covers a wake that came before the wait began. The minute merely stops a lost
    // wake from hanging the run.
    ASSERT_TRUE(woken.wait_for(lock, std::chrono::minutes(1), [&] { return wakes == 1; }));
  }
  EXPECT_TRUE(markers->ReflexSleepAsync(gate));
  // Takes the token of the finished sleep. The two logged calls below show that no second sleep
  // was made for it.
  const uint64_t token = markers->ReflexSleep(gate);
  EXPECT_NE(token, 0u);
  const auto calls = CallsWithThreads();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].first, "slGetNewFrameToken frame=1 token=1");
  EXPECT_EQ(calls[1], std::make_pair(std::string("slReflexSleep token=1"),
                                     std::string("reflex-sleep")));

  // Reflex off: the tick is never held, and its own sleep runs here.
  sl.reflex().mode = 0;
  EXPECT_TRUE(markers->ReflexSleepAsync(gate));
  EXPECT_NE(markers->ReflexSleep(gate), 0u);
  const auto inline_calls = CallsWithThreads();
  ASSERT_EQ(inline_calls.size(), 2u);
  EXPECT_EQ(inline_calls[1].first, "slReflexSleep token=2");
  // The first token was requested on the tick's thread, so that call's thread name serves as the
  // reference for the inline sleep.
  EXPECT_EQ(inline_calls[1].second, calls[0].second) << "on the tick's thread";
  EXPECT_EQ(gate.inline_sleeps_ms.size(), 1u);
}

// The wire's marker entry: tokens travel as numbers, markers go out with the token given, and a
// token the page publishes owes no markers to the submit hook.
TEST_F(ReflexTest, ThePageMarksItsFramesThroughTheSeam) {
  Streamline& sl = Init();
  Bind();
  kestrine::SetPresentHook(SubmitMarkersOnce);
  const auto markers = StreamlineLatencyMarkers(sl_);
  // No frame has begun, so there is no current token and the seam answers nullopt, not 0.
  EXPECT_EQ(markers->CurrentToken(), std::nullopt);
  const std::optional<uint64_t> token = markers->NewFrameToken();
  ASSERT_TRUE(token.has_value());
  // A new token does not become current by itself; the page has to set it.
  markers->SetCurrentToken(*token);
  EXPECT_EQ(markers->CurrentToken(), token);
  EXPECT_EQ(sl.frame_token(), reinterpret_cast<ZvSlFrameToken*>(*token));

  BeginFrame(sl);  // owes 1 and 2 for its own token (2) ...
  // Puts token 1 back as the current one in place of BeginFrame's token 2. The debt to the hook is
  // a separate matter, settled by the publish that follows.
  markers->SetCurrentToken(*token);
  markers->PublishProcessToken(*token);  // ... until the page takes the frame over
  (void)Calls();
  kestrine::CallPresentHook();
  markers->SetMarker(wire::MarkerKind::kSimulationEnd, *token);
  markers->SetMarker(wire::MarkerKind::kPcLatencyPing, *token);
  // Had the debt survived, the hook would have added markers 1 and 2 ahead of these two lines.
  EXPECT_THAT(Calls(), ElementsAre("slPCLSetMarker marker=1 token=1",
                                   "slPCLSetMarker marker=8 token=1"));
}

}  // namespace
}  // namespace zantrel_host
