// The page-message drain on a fake wire and layer and the virtual clock: the write totals of the
// flush path, the bridge's window requests, rectangles and focus, the overlay's messages in a
// script run, the wire's control messages, statistics and the measured window, the run result
// with and without --out, and renderer failures with the reload rule.
#include "host/src/window/page_messages.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "host/src/product/crash_report.h"
#include "host/src/product/test_crash_folder.h"
#include "host/src/window/pump.h"
#include "host/src/window/pump_fakes.h"
#include "host/src/window/run_result.h"
#include "host/src/window/window_messages.h"
#include "host/src/window/wire_messages.h"

namespace zantrel_host {
namespace {

namespace fs = std::filesystem;
namespace zw = zplatform::window;
using Json = nlohmann::ordered_json;
using testing::AppFixture;
using testing::kMs;
using testing::StderrLines;

constexpr int64_t kSecond = 1000 * kMs;

// A folder of the test's own, removed with it.
class TempFolder {
 public:
  // The process id in the name keeps test processes running at the same time apart. Since ids are
  // reused, an earlier run may have left a folder of the same name, so it is emptied before it is
  // created.
  explicit TempFolder(const std::string& name)
      : path_(fs::temp_directory_path() /
              ("zantrel_page_messages_" + name + "_" + std::to_string(::getpid()))) {
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~TempFolder() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Reads in binary so that the byte comparison with the dumped JSON is exact. A file that cannot be
// opened gives an empty string, which Json::parse then rejects, so a missing result fails the test
// instead of passing unnoticed.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Drives DrainPageMessages directly, without AboutToWait, so what the pump does later (mode
// switches, lock replies) shows here just as flags and requests. Table tests call StartPage again
// for every row and rely on getting fresh fakes, as their counts start from zero.
class PageMessagesTest : public AppFixture {
 protected:
  // A page run: the window, the own swapchain, the wire and the layer.
  void StartPage(Options options = {}) {
    MakeApp(std::move(options));
    OpenWindow();
    AddOwnSwapchain();
    AddWire();
    AddLayer();
  }

  // The layer received these messages (at the current clock) before the drain.
  void Queue(std::initializer_list<std::string_view> texts) {
    // Every text is stamped with the current virtual time as its arrival. A test that needs an
    // arrival different from the drain's time pushes onto messages itself.
    for (std::string_view text : texts) {
      layer_->messages.push_back({std::string(text), clock_.Now()});
    }
  }
  std::vector<std::string> Drain() {
    return StderrLines([&] { DrainPageMessages(*app_); });
  }
  std::vector<std::string> Send(std::string_view text) {
    Queue({text});
    return Drain();
  }
};

// ---- the write total ---------------------------------------------------------------------------

TEST(WriteTotalWords, DropsTheFractionAndCountsModuloTheRing) {
  // The fraction of a total is a flag for the caller and must not reach the count: 2048.5 gives
  // 2048. What is left is taken modulo 2^32, so 4294967303 gives 7, while negative totals and NaN
  // give 0.
  struct Row {
    double total;
    uint32_t words;
  };
  const Row rows[] = {
      {1000.75, 1000},
      {2048.5, 2048},
      {0.25, 0},
      {-5, 0},
      {-0.5, 0},
      {std::numeric_limits<double>::quiet_NaN(), 0},
      {4294967296.0 + 7, 7},  // the page's total wraps at 2^32 words like the ring's count
      {1e30, 0xffffffffu},    // beyond the 64-bit range: the largest count
      {std::numeric_limits<double>::infinity(), 0xffffffffu},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.total);
    EXPECT_EQ(WriteTotalWords(row.total), row.words);
  }
}

// Covers the fraction of the total as a signal. With .5 the page ended a frame and waits for a
// tick, with .25 it ended one and took the tick issued ahead, and .75 or a whole number means
// neither. Just the first two put a marker before the decode.
TEST_F(PageMessagesTest, WriteTotalsFlagFrameEndsAndHandOutPipelinedTicks) {
  const std::string raf = R"(post {"t":"raf"})";
  struct Row {
    const char* name;
    const char* total;
    bool pipelined;
    bool tick_out;
    uint32_t issued_ahead;  // ticks issued before the flush and not yet delivered
    uint32_t owed;          // lets TryTick issue one
    std::vector<std::string> journal;
    uint32_t delivered;
    bool tick_out_after;
  };
  // Traced for the third row: 2048.5 in a pipelined run with a tick out, none issued and one owed.
  // The marker is set, TryTick issues a tick, the raf message is posted, its hitch is recorded,
  // and then 2048 words are decoded. The page thus gets its tick without waiting for the decode.
  const Row rows[] = {
      {"0.75 is no flag", "1000.75", true, true, 0, 1, {"decode 1000"}, 0, true},
      {"0.25: the page took a tick issued ahead", "2048.25", false, false, 1, 0,
       {"marker", "hitch 2", "decode 2048"}, 1, true},
      {"0.5 pipelined: TryTick issues, the tick goes out before the decode", "2048.5", true, true,
       0, 1, {"marker", raf, "hitch 1", "decode 2048"}, 1, true},
      {"0.5 pipelined with a tick issued ahead: no TryTick", "2048.5", true, true, 1, 0,
       {"marker", raf, "hitch 1", "decode 2048"}, 1, true},
      {"0.5 pipelined, TryTick declines", "2048.5", true, true, 0, 0,
       {"marker", "decode 2048"}, 0, true},
      {"0.5 pipelined without a tick out", "2048.5", true, false, 0, 1,
       {"marker", "decode 2048"}, 0, false},
      {"0.5 serial: the pump's pacing sends the tick", "2048.5", false, true, 0, 1,
       {"marker", "decode 2048"}, 0, true},
      {"negative", "-12.5", true, true, 0, 0, {"decode 0"}, 0, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    StartPage();
    std::vector<std::string> journal;
    // The wire and the layer write into one journal, which is what makes the order between a post
    // to the page and a decode on the wire checkable.
    wire_->journal = &journal;
    layer_->journal = &journal;
    app_->pacing.wire_pipe = row.pipelined;
    app_->pump.tick_out = row.tick_out;
    // Set beforehand, like frame_end_seen below, so that a delivered tick has something to clear
    // and a row without a delivery can show that both were left alone.
    app_->pump.presented_since_tick = true;
    WireTicks& ticks = wire_->ticks();
    ticks.ticks_issued = row.issued_ahead;
    ticks.owed_ticks = row.owed;
    ticks.frame_end_seen = true;
    // Three milliseconds before the drain, so that the checks can tell the message's own arrival
    // from the time at which it was handled.
    const int64_t arrival = clock_.Now() - 3 * kMs;
    layer_->messages.push_back({row.total, arrival});
    Drain();

    EXPECT_EQ(journal, row.journal);
    EXPECT_EQ(ticks.ticks_delivered, row.delivered);
    EXPECT_EQ(app_->pump.tick_out, row.tick_out_after);
    ASSERT_EQ(wire_->decodes.size(), 1u);
    EXPECT_EQ(wire_->decodes[0].arrival, arrival);
    // Both ways to a delivery end with one tick issued: it was issued ahead before the flush, or
    // TryTick issued it during the flush. A second issue in the same flush would break the count
    // below.
    if (row.delivered == 1) {
      // A counted tick: the frame's end is no longer pending, and the pump owes no present.
      EXPECT_FALSE(ticks.frame_end_seen);
      EXPECT_FALSE(app_->pump.presented_since_tick);
      EXPECT_EQ(ticks.ticks_issued, 1u);
      ASSERT_EQ(wire_->hitches.size(), 1u);
      EXPECT_EQ(wire_->hitches[0].ready, arrival);
      // Here the page took the tick from the buffer and the host posted nothing, so there is no
      // posting time to record and the arrival stands in for both.
      if (wire_->hitches[0].how == TickDelivery::kTakenAhead) {
        EXPECT_EQ(wire_->hitches[0].posted, arrival);
        EXPECT_EQ(wire_->hitches[0].after_post, arrival);
      }
    } else {
      EXPECT_TRUE(ticks.frame_end_seen);
      EXPECT_TRUE(wire_->hitches.empty());
    }
  }
}

TEST_F(PageMessagesTest, AfterTheDecodeAPipelinedRunIssuesTheNextTickAhead) {
  StartPage();
  app_->pacing.wire_pipe = true;
  app_->pump.tick_out = true;
  // Without this signal the swapchain has no room for a further frame.
  own_->latency.signals = 1;  // the swapchain can take another frame
  // A whole number carries no flag, so the tick counted below cannot come from the flag handling
  // before the decode.
  Send("512");
  // Issued (for the page to take from the buffer), not delivered.
  EXPECT_EQ(wire_->ticks().ticks_issued, 1u);
  EXPECT_EQ(wire_->ticks().ticks_delivered, 0u);
  EXPECT_EQ(wire_->tick_words, (std::vector<uint32_t>{1}));
  EXPECT_TRUE(layer_->posts.empty());
}

// ---- the bridge's requests ---------------------------------------------------------------------

TEST(ParseWindowMode, KnowsTheThreeModesExactly) {
  EXPECT_EQ(ParseWindowMode("windowed"), WindowMode::kWindowed);
  EXPECT_EQ(ParseWindowMode("borderless"), WindowMode::kBorderless);
  EXPECT_EQ(ParseWindowMode("exclusive"), WindowMode::kExclusive);
  // The match is exact in case and length: a capital letter, a trailing blank or an empty text
  // yields no mode, and a request without a mode is dropped.
  for (const char* other : {"fullscreen", "Windowed", "", "borderless "}) {
    EXPECT_EQ(ParseWindowMode(other), std::nullopt) << other;
  }
}

// Mode and size are judged separately. The size counts when both sides are whole numbers from 1 to
// 32768; otherwise the request stays but without a size, so 32769 by 1080 still asks for
// borderless. An unknown or missing mode drops the whole request, however good its size.
TEST_F(PageMessagesTest, WindowRequestsTakeTheSizeOnlyInRange) {
  struct Row {
    const char* message;
    std::optional<WindowRequest> request;
  };
  // An empty pair of braces passed here makes an empty optional, that is, a request without a
  // size, and not a size of zero by zero.
  const auto borderless = [](std::optional<zw::Size> size) {
    return WindowRequest{WindowMode::kBorderless, size};
  };
  const Row rows[] = {
      {R"({"type":"host","op":"window","mode":"borderless","w":1920,"h":1080})",
       borderless(zw::Size{1920, 1080})},
      {R"({"type":"host","op":"window","mode":"borderless","w":0,"h":1080})", borderless({})},
      {R"({"type":"host","op":"window","mode":"borderless","w":-5,"h":1080})", borderless({})},
      {R"({"type":"host","op":"window","mode":"borderless","w":1920.5,"h":1080})", borderless({})},
      {R"({"type":"host","op":"window","mode":"borderless","w":32769,"h":1080})", borderless({})},
      {R"({"type":"host","op":"window","mode":"borderless","w":"1920","h":1080})", borderless({})},
      {R"({"type":"host","op":"window","mode":"borderless","w":1920})", borderless({})},
      {R"({"type":"host","op":"window","mode":"borderless","w":32768,"h":32768})",
       borderless(zw::Size{32768, 32768})},
      {R"({"type":"host","op":"window","mode":"exclusive","w":1,"h":1})",
       WindowRequest{WindowMode::kExclusive, zw::Size{1, 1}}},
      {R"({"type":"host","op":"window","mode":"windowed"})",
       WindowRequest{WindowMode::kWindowed, std::nullopt}},
      {R"({"type":"host","op":"window","mode":"fullscreen","w":800,"h":600})", std::nullopt},
      {R"({"type":"host","op":"window"})", std::nullopt},
      {R"({"type":"host","op":"Window","mode":"windowed"})", std::nullopt},
      {R"({"type":"host","op":7,"mode":"windowed"})", std::nullopt},
  };
  StartPage();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.message);
    // The app is shared by all rows, so a request left from the row before would hide that a
    // rejected message stores nothing.
    app_->window_modes.window_request.reset();
    Send(row.message);
    const auto& got = app_->window_modes.window_request;
    ASSERT_EQ(got.has_value(), row.request.has_value());
    if (got) {
      EXPECT_EQ(got->mode, row.request->mode);
      EXPECT_EQ(got->size, row.request->size);
    }
  }
  // A later request replaces one the pump has not applied.
  Queue({R"({"type":"host","op":"window","mode":"exclusive","w":800,"h":600})",
         R"({"type":"host","op":"window","mode":"windowed"})"});
  Drain();
  // The replacement is complete: the size of the first request, 800 by 600, must not survive into
  // the second, which names none.
  EXPECT_EQ(app_->window_modes.window_request->mode, WindowMode::kWindowed);
  EXPECT_EQ(app_->window_modes.window_request->size, std::nullopt);
}

TEST_F(PageMessagesTest, TheWindowStateRequestIsAnsweredByThePumpWithTheWindowsMode) {
  StartPage();
  // The drain just raises a flag. AboutToWait takes it after applying a pending window request, so
  // a mode request and this question in one drain are answered with the new mode.
  Send(R"({"type":"host","op":"window-state"})");
  EXPECT_TRUE(app_->window_modes.window_state_report);
  EXPECT_TRUE(layer_->posts.empty());  // the pump answers, after its mode switches
}

TEST_F(PageMessagesTest, RectanglesKeepEveryArrayOfFourNumbers) {
  StartPage();
  // The first entry has a fifth element, which is ignored; the one with three numbers and the text
  // are skipped without harming their neighbours, so two of the four entries remain.
  Send(R"({"type":"rects","rects":[[0,0,100,50,"x"],[1,2,3],"bad",[5,5,10,10]]})");
  EXPECT_EQ(layer_->rects, (std::vector<zb::Rect>{{0, 0, 100, 50}, {5, 5, 10, 10}}));
  // The right edge is exclusive: with a width of 100 from 0, x 99 hits and x 100 misses.
  EXPECT_TRUE(layer_->HitTest(99, 49));
  EXPECT_FALSE(layer_->HitTest(100, 20));
  // A missing list and one that is not an array both mean no rectangles. One is put in place
  // first, so that the test sees it being cleared and not merely absent.
  for (const char* emptying : {R"({"type":"rects"})", R"({"type":"rects","rects":{"0":[0,0,1,1]}})"}) {
    layer_->rects = {{0, 0, 1, 1}};
    Send(emptying);
    EXPECT_TRUE(layer_->rects.empty()) << emptying;
  }
}

TEST_F(PageMessagesTest, FocusAsksForTheKeyboardOnlyWithTrue) {
  StartPage();
  Queue({R"({"type":"focus","on":true})", R"({"type":"focus","on":false})", R"({"type":"focus"})",
         R"({"type":"focus","on":1})"});
  Drain();
  // Each message leads to one call in arrival order. Anything but the boolean true, including the
  // number 1 and a missing value, is passed on as false.
  EXPECT_EQ(layer_->keyboard_requests, (std::vector<bool>{true, false, false, false}));
}

TEST_F(PageMessagesTest, QuitEndsTheRunAndInProductModeSavesTheWindowedPlacement) {
  for (const bool product : {false, true}) {
    SCOPED_TRACE(product);
    testing::HostFileProduct host("quit");
    Options options;
    options.product = product;
    options.width = 1000;
    options.height = 700;
    StartPage(options);
    app_->product = &host.product();
    // Differs from the 1000 by 700 of the options, so the saved numbers prove that the window's
    // present size is stored and not the size it was started with.
    app_->window->RequestClientSize({900, 600});
    Send(R"({"type":"host","op":"quit"})");
    EXPECT_EQ(app_->shared->exit_request, 0);
    const HostJson saved = host.Read();
    if (product) {
      ASSERT_TRUE(app_->window_modes.windowed_size);
      EXPECT_EQ(*app_->window_modes.windowed_size, (zw::Size{900, 600}));
      ASSERT_TRUE(saved.content.contains("window"));
      EXPECT_EQ(saved.content["window"]["w"], 900);
      EXPECT_EQ(saved.content["window"]["h"], 600);
    } else {
      // Outside product mode the run ends with the same code but leaves the host file without a
      // window entry.
      EXPECT_FALSE(saved.content.contains("window"));
    }
  }
}

TEST_F(PageMessagesTest, CrashAcksDeleteReportsOnlyInProductModeAndForATextId) {
  for (const bool product : {false, true}) {
    SCOPED_TRACE(product);
    testing::HostFileProduct host("ack");
    Options options;
    options.product = product;
    StartPage(options);
    app_->product = &host.product();
    const fs::path folder = host.product().crash_folder();
    ASSERT_FALSE(folder.empty());
    fs::create_directories(folder);
    const fs::path report = folder / "20250101-000000-000-seh.json";
    std::ofstream(report) << "{}";
    // A numeric id must delete nothing in either mode; the report has to survive this message for
    // the next check to mean anything.
    Send(R"({"type":"host","op":"crash-ack","id":7})");
    EXPECT_TRUE(fs::exists(report));
    Send(R"({"type":"host","op":"crash-ack","id":"20250101-000000-000-seh"})");
    // The report's file name without its extension is the id. It is gone in product mode and still
    // there otherwise, which is why the cleanup below removes it by hand.
    EXPECT_EQ(fs::exists(report), !product);
    fs::remove(report);
    std::error_code ignored;
    // This removal is not recursive, and the error code overload keeps a folder that still holds
    // something from throwing.
    fs::remove(folder, ignored);  // only when the test made it empty
  }
}

// ---- the overlay of a script run -------------------------------------------------------------

TEST_F(PageMessagesTest, AScriptRunsOverlayMessagesFollowTheQueuedInputInOneHookCall) {
  // Without a wire the layer is an overlay, and its messages go to the script as "ui" events.
  // DrainLayerQueues appends them to the shared events, behind input already queued, and
  // DrainPageMessages then passes the whole array to the hook once.
  MakeApp();
  OpenWindow();
  RunAsScript();
  AddLayer();
  app_->shared->events.push_back(Json{{"type", "keydown"}, {"code", "KeyA"}});
  Queue({R"({"a":1})", "not json", R"({"type":"rects","rects":[[1,1,2,2]]})",
         R"({"t":"ping","k":1})"});
  Drain();
  ASSERT_EQ(delivered_.size(), 1u);
  // Text that is no JSON still arrives, with null as its data. The ping is forwarded like other
  // data and gets no pong, because answering it belongs to the wire.
  EXPECT_EQ(delivered_[0].dump(),
            R"([{"type":"keydown","code":"KeyA"},{"type":"ui","data":{"a":1}},)"
            R"({"type":"ui","data":null},{"type":"ui","data":{"t":"ping","k":1}}])");
  EXPECT_EQ(layer_->rects.size(), 1u);  // the overlay's own messages are the host's
  EXPECT_TRUE(layer_->posts.empty());
}

// ---- host events -------------------------------------------------------------------------------

TEST_F(PageMessagesTest, HostEventsComeBeforePageMessagesAndWhatTheHandlersQueueIsDrainedAtOnce) {
  StartPage();
  // Stands in for browser handlers that run inside RunQueuedEvents. That call comes before the
  // queues are read, so what it adds must be handled in this drain and not wait for the next one.
  layer_->on_run_events = [&] {
    // The browser's handlers run at the drain's start and queue in arrival order.
    layer_->messages.push_back({R"({"type":"host","op":"window","mode":"windowed"})", 0});
    layer_->host_events = {"not json", R"({"type":"alt-enter"})", R"({"type":7})",
                           R"({"type":"other"})"};
  };
  Drain();
  EXPECT_EQ(layer_->event_runs, 1);
  // Of the four host events just the known type has an effect; broken JSON, a type that is not
  // text and an unknown type are consumed silently.
  EXPECT_TRUE(app_->window_modes.alt_enter_requested);
  EXPECT_TRUE(app_->window_modes.window_request);
  EXPECT_TRUE(layer_->host_events.empty());
  EXPECT_TRUE(layer_->messages.empty());
}

// ---- the wire's control messages ---------------------------------------------------------------

TEST_F(PageMessagesTest, HelloSharesTheBufferAndReleasesAHeldPointer) {
  StartPage();
  // A page that is loading anew knows nothing of a lock its predecessor held, so the greeting has
  // to let the pointer go.
  app_->shared->pointer_locked = true;
  EXPECT_EQ(Send(R"({"t":"hello","href":"https://game.zantrel.invalid/a b"})"),
            (std::vector<std::string>{R"([host] wire: page "https://game.zantrel.invalid/a b")"}));
  EXPECT_EQ(wire_->shares, 1);
  // DrainPageMessages applies lock requests before it reads the layer's messages. A request made
  // by a message therefore waits one drain, and pointer_locked stays true until then.
  EXPECT_EQ(app_->shared->lock_request, LockRequest::kUnlock);  // applied by the next drain
  EXPECT_TRUE(app_->shared->pointer_locked);
  Drain();
  EXPECT_FALSE(app_->shared->pointer_locked);

  // The second greeting has no address, which is printed as null, and the sharing fails, which
  // adds a line of its own. The pointer is free by now, so no unlock is requested.
  wire_->share_error = "no region";
  EXPECT_EQ(Send(R"({"t":"hello"})"), (std::vector<std::string>{"[host] wire: page null",
                                                                 "[host] wire: no region"}));
  EXPECT_EQ(app_->shared->lock_request, LockRequest::kNone);
}

// Malformed fields fall back instead of dropping the request: an adapter id of -1 becomes 0 and a
// missing power preference becomes an empty text. The screenshot path comes from the options, not
// from the page.
TEST_F(PageMessagesTest, RequestsAndTheFrameClockReachTheWire) {
  Options options;
  options.wire_shot = fs::path("/tmp/shot.bmp");
  StartPage(options);
  Queue({R"({"t":"adapter","k":3,"powerPreference":"low-power"})", R"({"t":"adapter","k":-1})",
         R"({"t":"device","k":4,"requiredFeatures":[]})", R"({"t":"fe","w":1})",
         R"({"t":"shot"})"});
  Drain();
  ASSERT_EQ(wire_->adapters.size(), 2u);
  EXPECT_EQ(wire_->adapters[0], (std::pair<Json, std::string>{3, "low-power"}));
  EXPECT_EQ(wire_->adapters[1], (std::pair<Json, std::string>{0, ""}));
  ASSERT_EQ(wire_->devices.size(), 1u);
  EXPECT_EQ(wire_->devices[0].first, 4);
  EXPECT_EQ(wire_->devices[0].second["requiredFeatures"], Json::array());
  EXPECT_EQ(wire_->retired_frames, 1);
  EXPECT_TRUE(wire_->ticks().frame_end_seen);
  EXPECT_TRUE(wire_->ticks().page_wants_tick);
  EXPECT_EQ(wire_->shot_requests, (std::vector<std::optional<std::string>>{"/tmp/shot.bmp"}));

  // The page asks for a tick with exactly the whole number 1. The flag is set before each message,
  // so the check shows that any of these values withdraws the wish.
  for (const char* w : {R"({"t":"fe","w":1.5})", R"({"t":"fe","w":"1"})", R"({"t":"fe"})"}) {
    wire_->ticks().page_wants_tick = true;
    Send(w);
    EXPECT_FALSE(wire_->ticks().page_wants_tick) << w;
  }
  // This message asks for a tick without reporting the end of a frame.
  Send(R"({"t":"want"})");
  EXPECT_TRUE(wire_->ticks().page_wants_tick);
}

TEST_F(PageMessagesTest, PingLockProbeAndLogAnswerAsThePageExpects) {
  StartPage();
  Queue({R"({"t":"ping","k":41})", R"({"t":"ping","k":-2})", R"({"t":"probe","sizes":[16,-1,"x",8]})",
         R"({"t":"probe"})"});
  // A negative ping id is answered as 0. The probe skips sizes that are negative or not numbers,
  // so 16 and 8 remain in their order, and without a list it still answers, with an empty one.
  Drain();
  ASSERT_EQ(layer_->posts.size(), 4u);
  EXPECT_EQ(layer_->posts[0].dump(), R"({"t":"pong","k":41})");
  EXPECT_EQ(layer_->posts[1].dump(), R"({"t":"pong","k":0})");
  EXPECT_EQ(layer_->posts[2].dump(), R"({"t":"probe","host":[{"size":16},{"size":8}]})");
  EXPECT_EQ(layer_->posts[3].dump(), R"({"t":"probe","host":[]})");

  // The answer is only noted here with its id. PageBranch posts it once the request has been
  // applied, because the outcome is not known before.
  Send(R"({"t":"lock","on":true,"k":5})");
  EXPECT_EQ(app_->shared->lock_request, LockRequest::kLock);
  EXPECT_TRUE(app_->pump.lock_reply_pending);
  EXPECT_EQ(app_->pump.lock_request_id, 5u);
  // A value other than true asks for an unlock, and it also cancels the reply still pending from
  // the lock request above.
  Send(R"({"t":"lock","on":"yes"})");
  EXPECT_EQ(app_->shared->lock_request, LockRequest::kUnlock);
  EXPECT_FALSE(app_->pump.lock_reply_pending);

  // The page's text cannot start lines of its own.
  EXPECT_EQ(Send(R"({"t":"log","m":"a\n[host] forged\u0007"})"),
            (std::vector<std::string>{R"([page] a\n[host] forged\u{0007})"}));
  EXPECT_EQ(Send(R"({"t":"log"})"), (std::vector<std::string>{"[page] "}));
  // Unknown, non-text and missing t, and a wire message before any document.
  EXPECT_TRUE(Send(R"({"t":"nope"})").empty());
  EXPECT_TRUE(Send(R"({"t":1})").empty());
  EXPECT_TRUE(Send(R"([1,2])").empty());
  // Still the four answers from the start of the test: neither the lock requests, the log lines
  // nor the unknown messages post anything during a drain.
  EXPECT_EQ(layer_->posts.size(), 4u);
}

// The CPU mark can be used once. Whichever comes first, a statistics request or the end mark,
// takes it, and the other finds none.
TEST_F(PageMessagesTest, HostStatsTakeTheCpuMarkSoTheMarksEndFindsNone) {
  StartPage();
  Send(R"({"t":"hstats","k":2})");
  ASSERT_EQ(layer_->posts.size(), 1u);
  // No mark pending: no "cpu"; no adapter memory figures here: no "vram".
  EXPECT_EQ(layer_->posts[0].dump(), R"({"t":"hstats","k":2,"host":{"flushes":3,"alloc":null}})");

  // A start mark also resets the wire's statistics, so that both measurements cover the same
  // window.
  Send(R"({"t":"mark","m":"start"})");
  EXPECT_EQ(wire_->stats_resets, 1);
  clock_.Advance(2 * kSecond);
  Send(R"({"t":"hstats","k":9})");
  ASSERT_EQ(layer_->posts.size(), 2u);
  const Json& host = layer_->posts[1]["host"];
  EXPECT_EQ(layer_->posts[1]["k"], 9);
  ASSERT_TRUE(host.contains("cpu"));
  EXPECT_TRUE(host["cpu"].contains("host"));
  EXPECT_FALSE(host.contains("vram"));
  EXPECT_FALSE(app_->page_messages.cpu_mark);

  // The statistics request above has consumed the start mark, so this end has no beginning to
  // measure from and the result stays null.
  Send(R"({"t":"mark","m":"end"})");
  EXPECT_TRUE(app_->page_messages.cpu_result.is_null());

  // A start, then an end: the result holds the window's use until the run ends.
  Queue({R"({"t":"mark","m":"start"})", R"({"t":"mark","m":"end"})", R"({"t":"mark","m":"x"})"});
  // The unknown mark comes last to show that it neither clears nor replaces the finished result.
  Drain();
  EXPECT_TRUE(app_->page_messages.cpu_result.is_object());
  EXPECT_TRUE(app_->page_messages.cpu_result.contains("host"));
}

// ---- the run result ----------------------------------------------------------------------------

TEST_F(PageMessagesTest, TheResultWithoutOutIsPrintedPrettyAndEndsTheRun) {
  Options options;
  options.present = "mailbox";
  options.wire_raf = "page";
  options.wire_native = true;
  StartPage(options);
  ::testing::internal::CaptureStdout();
  Send(R"({"t":"result"})");
  const std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(app_->shared->exit_request, 0);
  const Json expected = Json::parse(R"({"page":null,"host":{"flushes":3},"cpu":null,
      "args":{"raf":"page","present":"mailbox","native":true,"webview2":null,"background":false},
      "present":{"fake":true}})");
  // Compared as text, so the order of the keys, the indent of two and the closing line feed all
  // count.
  EXPECT_EQ(printed, expected.dump(2) + "\n");
}

TEST_F(PageMessagesTest, TheResultGoesIntoTheOutFileReplacingIt) {
  TempFolder folder("out");
  const fs::path out = folder.path() / "result.json";
  // Longer than the result, so that a write that did not truncate the file would leave a tail of x
  // behind and the parse below would fail.
  std::ofstream(out) << std::string(4000, 'x');
  Options options;
  options.wire_args = "--foo";
  StartPage(options);
  app_->shared->out_path = out;
  Send(R"({"t":"mark","m":"start"})");
  Send(R"({"t":"mark","m":"end"})");
  ::testing::internal::CaptureStdout();
  Send(R"({"t":"result","data":{"fps":59.5,"name":"\u00e9"}})");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(app_->shared->exit_request, 0);
  const std::string text = ReadFile(out);
  const Json result = Json::parse(text);
  EXPECT_EQ(text, result.dump(2));  // no line feed added
  // The escaped character comes back as plain UTF-8, since the dump does not escape text outside
  // ASCII.
  EXPECT_EQ(result["page"].dump(), R"({"fps":59.5,"name":"é"})");
  EXPECT_EQ(result["args"]["webview2"], "--foo");
  EXPECT_TRUE(result["cpu"].contains("host"));
}

TEST_F(PageMessagesTest, AResultThatCannotBeWrittenFailsTheRunEvenWhenThePageQuitsAfterIt) {
  TempFolder folder("unwritable");
  StartPage();
  app_->shared->out_path = folder.path() / "missing" / "result.json";
  // Quitting alone would request exit code 0. It follows in the same drain to show that the
  // failure's code 1 is kept.
  Queue({R"({"t":"result","data":1})", R"({"type":"host","op":"quit"})"});
  const std::vector<std::string> lines = Drain();
  EXPECT_EQ(lines, (std::vector<std::string>{"[host] --out: No such file or directory"}));
  EXPECT_EQ(app_->shared->exit_request, 1);

  // A directory in the file's place.
  app_->shared->exit_request.reset();
  // The exit request was reset just before, because a code once set stays; otherwise the 1 of the
  // first case would satisfy the check below.
  app_->shared->out_path = folder.path();
  EXPECT_EQ(Send(R"({"t":"result"})"), (std::vector<std::string>{"[host] --out: Is a directory"}));
  EXPECT_EQ(app_->shared->exit_request, 1);
}

// ---- renderer failures -------------------------------------------------------------------------

std::string Failure(int kind) {
  // Builds the event as the layer reports it; the kind alone varies, as it decides what the host
  // does.
  return R"({"type":"process-failed","kind":)" + std::to_string(kind) +
         R"(,"reason":3,"exit":-11,"desc":"renderer crashed","module":""})";
}

const fs::path& CrashFolder() { return testing_files::TestCrashFolder("page_messages"); }

// Reports are named by the millisecond: count the lines that announce them.
size_t ReportLines(const std::vector<std::string>& lines) {
  size_t count = 0;
  for (const std::string& line : lines) {
    if (line.starts_with("[host] crash report " + CrashFolder().string()) &&
        line.ends_with("-webview.json")) {
      ++count;
    }
  }
  return count;
}

// Kinds 1 and 2 are render failures, which reload the page. In product mode one that comes less
// than 120 s after the last reload ends the run with code 3: 119,999 ms is too soon, 120,000 ms is
// not. With an output file the first one ends it. Kind 0 always ends it, and kind 6 is only
// reported.
TEST_F(PageMessagesTest, RendererFailuresReloadOrEndTheRunByKindModeAndTime) {
  struct Step {
    int kind;
    int64_t after_ms;  // clock advance before the failure; negative: the clock went back
  };
  struct Row {
    const char* name;
    bool product;
    bool out;
    std::vector<Step> failures;
    int reloads;
    std::optional<int32_t> exit;
    size_t reports;
  };
  const Row rows[] = {
      {"outside product mode every render failure reloads", false, false,
       {{1, 0}, {1, 1000}, {2, 1000}, {1, 1000}}, 4, std::nullopt, 0},
      {"product: a second failure within 120 s ends the run", true, false, {{1, 0}, {1, 119'999}},
       1, 3, 2},
      {"product: 120 s after the reload is not too soon", true, false, {{1, 0}, {2, 120'000}}, 2,
       std::nullopt, 2},
      {"product: a clock earlier than the reload ends the run", true, false, {{1, 0}, {1, -1}}, 1,
       3, 2},
      {"the browser's end ends every run", false, false, {{0, 0}}, 0, 3, 0},
      {"product: the GPU process is reported, nothing more", true, false, {{6, 0}, {6, 0}}, 0,
       std::nullopt, 2},
      {"other kinds change nothing", true, false, {{3, 0}, {4, 0}}, 0, std::nullopt, 0},
      {"with --out the first render failure ends the run", false, true, {{1, 0}}, 0, 3, 0},
  };
  CrashFolder();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    for (const auto& entry : fs::directory_iterator(CrashFolder())) fs::remove(entry.path());
    TempFolder folder("failure");
    Options options;
    options.product = row.product;
    StartPage(options);
    if (row.out) app_->shared->out_path = folder.path() / "result.json";
    ::testing::internal::CaptureStdout();
    size_t reports = 0;
    for (const Step& step : row.failures) {
      if (step.after_ms >= 0) {
        clock_.Advance(step.after_ms * kMs);
      } else {
        // Setting the clock takes it back, here by one millisecond, so that the time since the
        // reload becomes negative. The product run must end then and not treat it as a long pause.
        clock_.Set(clock_.Now() + step.after_ms * kMs);
      }
      layer_->host_events.push_back(Failure(step.kind));
      reports += ReportLines(Drain());
    }
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(layer_->reloads, row.reloads);
    EXPECT_EQ(app_->shared->exit_request, row.exit);
    EXPECT_EQ(reports, row.reports);
    if (row.exit) {
      // The failure result takes the same way as a normal one: into the output file if there is
      // one, otherwise to stdout.
      const Json result = Json::parse(row.out ? ReadFile(folder.path() / "result.json") : printed);
      EXPECT_EQ(result["error"], "WebView2 process failed");
      // With several failures the result carries the last one, the one that ended the run.
      EXPECT_EQ(result["failure"], Json::parse(Failure(row.failures.back().kind)));
    } else {
      EXPECT_EQ(printed, "");
    }
  }
}

// The failure is handled before the page's message and requests code 3. The result that follows
// would by itself request 0, and must not turn a failed run into a successful one.
TEST_F(PageMessagesTest, AFailureEndingTheRunIsNotHiddenByAResultOfTheSameDrain) {
  StartPage();
  layer_->host_events.push_back(Failure(0));
  Queue({R"({"t":"result"})"});
  ::testing::internal::CaptureStdout();
  Drain();
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(app_->shared->exit_request, 3);
}

}  // namespace
}  // namespace zantrel_host
