// The canvas records and the frame clock on a wire over Dawn's Null back end, presenting through
// an own swapchain on the headless target, with the process clock on a virtual clock: CONFIGURE's
// readings and refusals, CUR_TEX and PRESENT with their texts, frame ends and owed ticks, the
// frame start in both pacing modes, the hitch report, the frame-end series and the latency
// markers through a recording stand-in.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>
#include <vector>

#include "host/src/presentation/swapchain.h"
#include "host/src/process/stderr_writer.h"
#include "host/src/wire/messages.h"
#include "host/src/wire/opcodes.h"
#include "host/src/wire/pcl_ping.h"
#include "host/src/wire/testing/gpu_objects.h"
#include "host/src/wire/testing/recording_markers.h"
#include "host/src/wire/testing/standin_vendor.h"
#include "host/src/wire/testing/wire_fixture.h"
#include "platform/clock/clock.h"
#include "platform/compose/composition_target.h"
#include "platform/window/headless/headless_event_loop.h"

namespace zantrel_host::wire {
namespace {

using testing::JsonRecord;
using testing::Record;
using testing::RecordingMarkers;

constexpr int64_t kMs = zplatform::kClockFrequency / 1000;
constexpr uint32_t kCanvasId = 40;
constexpr uint32_t kCanvasViewId = 41;

// A clock that moves on by `step` at every reading, so that everything the wire times takes time.
class SteppingClock final : public zplatform::Clock {
 public:
  int64_t Now() const override { return now_.fetch_add(step, std::memory_order_relaxed); }
  void SleepUntil(int64_t) override {}
  void Set(int64_t value) { now_.store(value); }
  int64_t step = 0;

 private:
  mutable std::atomic<int64_t> now_{1'000'000'000'000};
};

std::vector<uint32_t> FrameEndRecord(uint32_t want, double tick_ms, double end_ms) {
  const auto tick = std::bit_cast<uint64_t>(tick_ms);
  const auto end = std::bit_cast<uint64_t>(end_ms);
  return Record(kOpFrameEnd, {want, static_cast<uint32_t>(tick), static_cast<uint32_t>(tick >> 32),
                              static_cast<uint32_t>(end), static_cast<uint32_t>(end >> 32)});
}

class CanvasWireTest : public testing::WireFixture {
 protected:
  void SetUp() override {
    zplatform::SetSystemClockForTesting(&clock_);
    auto loop = zplatform::window::HeadlessEventLoop::Create({640, 480});
    ASSERT_TRUE(loop.ok());
    loop_ = std::move(loop).value();
    zplatform::window::WindowDesc desc;
    desc.client_size = {640, 480};
    auto window = loop_->CreateWindow(desc);
    ASSERT_TRUE(window.ok());
    window_ = std::move(window).value();
    WireFixture::SetUp();
  }

  void TearDown() override {
    WireFixture::TearDown();
    own_.reset();
    window_.reset();
    loop_.reset();
    zplatform::SetSystemClockForTesting(nullptr);
    PclPingPending().store(false);
  }

  void AddArgs(WireArgs& args) override {
    // The swapchain's present monitor sleeps on its clock between polls: not on the stepping
    // clock, which never sleeps.
    auto composition = zcompose::CompositionTarget::Create(window_, nullptr, &swapchain_clock_);
    ASSERT_TRUE(composition.ok());
    own_ = presentation::OwnSwapchain::New(
        std::move(composition).value(), presentation::PresentMode::kMailbox, 1, 640, 480, nullptr,
        nullptr, {nullptr, &clock_, [](std::string_view) {}});
    args.own_swapchain = own_;
    if (with_markers_) {
      markers_ = std::make_shared<RecordingMarkers>();
      args.latency_markers = markers_;
    }
  }

  void Configure(std::string_view json) {
    Put(JsonRecord(kOpConfigure, 0, 0, json));
    Flush();
  }
  void ConfigureOk() {
    Configure(R"({"format":"rgba8unorm","usage":16})");
    ASSERT_TRUE(wire_->canvas().configured);
    (void)Errors();
  }
  void CurrentTexture(uint32_t id = kCanvasId, uint32_t width = 640, uint32_t height = 480) {
    Put(Record(kOpCurrentTexture, {id, width, height}));
  }
  void Present(uint32_t id = kCanvasId) { Put(Record(kOpPresent, {id})); }
  void Submit() { Put(Record(kOpSubmit, {0})); }
  // One tick handed to the page, as the pump posts it.
  void Tick(uint64_t token = 0) {
    wire_->PushFrame(token, 0);
    wire_->ticks().ticks_issued += 1;
    const int64_t now = clock_.Now();
    wire_->ticks().ticks_delivered += 1;
    wire_->HitchReport(now, now, now, TickDelivery::kPosted);
  }

  SteppingClock clock_;
  zplatform::MonotonicClock swapchain_clock_;
  bool with_markers_ = false;
  std::shared_ptr<RecordingMarkers> markers_;
  std::unique_ptr<zplatform::window::EventLoop> loop_;
  std::shared_ptr<zplatform::window::Window> window_;
  std::shared_ptr<presentation::OwnSwapchain> own_;
};

TEST_F(CanvasWireTest, ConfigureReadsTheCanvasConfiguration) {
  struct Row {
    const char* json;
    uint32_t usage;
    bool premultiplied;
    std::vector<WGPUTextureFormat> view_formats;
  };
  const Row rows[] = {
      {R"({"format":"bgra8unorm","usage":16})", 17, false, {}},
      {R"({"format":"bgra8unorm"})", 17, false, {}},
      {R"({"format":"bgra8unorm","usage":"16"})", 17, false, {}},
      {R"({"format":"bgra8unorm","usage":16.5})", 17, false, {}},
      {R"({"format":"bgra8unorm","usage":-16})", 17, false, {}},
      {R"({"format":"bgra8unorm","usage":4})", 5, false, {}},
      {R"({"format":"bgra8unorm","usage":16,"alphaMode":"premultiplied"})", 17, true, {}},
      {R"({"format":"bgra8unorm","usage":16,"alphaMode":"PREMULTIPLIED"})", 17, false, {}},
      {R"({"format":"bgra8unorm","viewFormats":["bgra8unorm-srgb","no-such-format"]})",
       17,
       false,
       {WGPUTextureFormat_BGRA8UnormSrgb}},
  };
  for (const Row& row : rows) {
    Build({{"ZANTREL_WIRE_PIPES", "0"}});
    Configure(row.json);
    EXPECT_EQ(Errors(), std::vector<std::string>{}) << row.json;
    ASSERT_TRUE(wire_->canvas().configured) << row.json;
    ASSERT_NE(own_->configured(), nullptr) << row.json;
    EXPECT_EQ(own_->configured()->usage, row.usage) << row.json;
    EXPECT_EQ(own_->configured()->premultiplied, row.premultiplied) << row.json;
    EXPECT_EQ(wire_->canvas().premultiplied, row.premultiplied) << row.json;
    EXPECT_EQ(own_->configured()->view_formats, row.view_formats) << row.json;
    EXPECT_EQ(wire_->canvas().format, WGPUTextureFormat_BGRA8Unorm) << row.json;
  }
}

TEST_F(CanvasWireTest, ARefusedConfigurationFailsTheRecordAndLeavesTheStateAsItWas) {
  struct Row {
    const char* json;
    const char* error_start;
  };
  const Row rows[] = {
      {R"({"format":"no-such-format"})", "canvas format: "},
      {R"({"usage":16})", "canvas format: "},
      // A transient attachment cannot be copied from, and COPY_SRC is always added.
      {R"({"format":"bgra8unorm","usage":32})", ""},
      // No meaning for the implementation.
      {R"({"format":"bgra8unorm","usage":65552})", ""},
  };
  for (const bool configured_before : {false, true}) {
    for (const Row& row : rows) {
      Build({{"ZANTREL_WIRE_PIPES", "0"}});
      if (configured_before) ConfigureOk();
      Configure(row.json);
      const std::vector<std::string> errors = Errors();
      ASSERT_EQ(errors.size(), 1u) << row.json;
      EXPECT_EQ(errors[0].rfind(row.error_start, 0), 0u) << errors[0];
      EXPECT_EQ(wire_->canvas().configured, configured_before) << row.json;
    }
  }
}

TEST_F(CanvasWireTest, RecordsOutOfPlaceFailWithTheirTexts) {
  struct Row {
    const char* name;
    bool configure;
    std::vector<uint32_t> record;
    std::string error;
  };
  const Row rows[] = {
      {"CUR_TEX before any CONFIGURE", false, Record(kOpCurrentTexture, {kCanvasId, 64, 64}),
       "wire: getCurrentTexture before configure"},
      {"PRESENT of a buffer", true, Record(kOpPresent, {testing::kBufferId}),
       "wire: 16 is not a live GPUTexture"},
      {"PRESENT of an empty id", true, Record(kOpPresent, {77}),
       "wire: 77 is not a live GPUTexture"},
      {"the reserved MARK", true, Record(64, {}), "wire: unknown op 64 (len 1)"},
      {"MARK with a payload", true, Record(64, {1, 2}), "wire: unknown op 64 (len 3)"},
  };
  for (const Row& row : rows) {
    Build({{"ZANTREL_WIRE_PIPES", "0"}});
    if (row.configure) ConfigureOk();
    Put(row.record);
    Flush();
    EXPECT_EQ(Errors(), std::vector<std::string>{row.error}) << row.name;
    EXPECT_EQ(own_->present_counter(), 0u) << row.name;
    EXPECT_EQ(wire_->frame_stats().frames_presented, 0u) << row.name;
  }
}

TEST_F(CanvasWireTest, AFramePresentsItsBackBufferAndLetsItsIdsGo) {
  ConfigureOk();
  CurrentTexture(kCanvasId, 320, 200);
  Put(Record(kOpViewDef, {kCanvasId, kCanvasViewId}));
  Flush();
  EXPECT_EQ(Errors(), std::vector<std::string>{});
  const auto* slot = std::get_if<TextureSlot>(&wire_->Slot(kCanvasId));
  ASSERT_NE(slot, nullptr);
  EXPECT_TRUE(slot->swapchain_owned);
  EXPECT_EQ(wire_->canvas_texture(), kCanvasId);
  EXPECT_EQ(wire_->canvas_views(), std::vector<uint32_t>{kCanvasViewId});
  EXPECT_EQ(own_->configured()->width, 320u);
  EXPECT_EQ(wire_->canvas().width, 320u);
  EXPECT_EQ(wire_->canvas().height, 200u);

  Present();
  Flush();
  EXPECT_EQ(Errors(), std::vector<std::string>{});
  EXPECT_TRUE(std::holds_alternative<std::monostate>(wire_->Slot(kCanvasId)));
  EXPECT_TRUE(std::holds_alternative<std::monostate>(wire_->Slot(kCanvasViewId)));
  EXPECT_FALSE(wire_->canvas_texture());
  EXPECT_TRUE(wire_->canvas_views().empty());
  EXPECT_EQ(own_->present_counter(), 1u);
  EXPECT_EQ(wire_->frame_stats().frames_presented, 1u);
  EXPECT_EQ(wire_->canvas().present_times.size(), 1u);
  EXPECT_EQ(wire_->frame_stats().frame_decode_ms.size(), 1u);
  EXPECT_EQ(wire_->TakePresentCount(), 1u);
  EXPECT_EQ(wire_->TakePresentCount(), 0u);

  // The id is the page's again: a view of it now names nothing.
  Put(Record(kOpViewDef, {kCanvasId, kCanvasViewId}));
  Flush();
  EXPECT_EQ(Errors(), std::vector<std::string>{"wire: 40 is not a live GPUTexture"});
}

TEST_F(CanvasWireTest, TheFrameStartIsTakenAtCurTexWhenThePagePacesItselfElseAtPresent) {
  // Page-paced: the frame starts when the page takes its texture.
  wire_->SetPagePaced(true);
  ConfigureOk();
  clock_.Set(5'000 * kMs);
  CurrentTexture();
  Flush();
  EXPECT_GE(own_->frame_start(), 5'000 * kMs);
  EXPECT_LT(own_->frame_start(), 5'001 * kMs);
  Present();
  Flush();

  // Host-paced: the frame starts at the tick that went to the page.
  Build({{"ZANTREL_WIRE_PIPES", "0"}});
  ConfigureOk();
  clock_.Set(7'000 * kMs);
  Tick();
  const int64_t tick_at = wire_->frame_clock().pending_ticks.front().qpc;
  clock_.Set(9'000 * kMs);
  CurrentTexture();
  Flush();
  EXPECT_EQ(own_->frame_start(), 0);
  Present();
  Flush();
  EXPECT_EQ(own_->frame_start(), tick_at);
}

TEST_F(CanvasWireTest, FramesWithoutAPresentOweAtMostTwoTicks) {
  ConfigureOk();
  for (int i = 0; i < 3; ++i) {
    Tick();
    Put(FrameEndRecord(1, 1, 2));
    Flush();
  }
  EXPECT_EQ(wire_->ticks().owed_ticks, 2u);
  EXPECT_TRUE(wire_->ticks().frame_end_seen);
  EXPECT_TRUE(wire_->ticks().page_wants_tick);
  EXPECT_TRUE(wire_->frame_clock().pending_ticks.empty());

  // A frame that presents owes nothing more; want 0 is remembered.
  wire_->ticks().owed_ticks = 0;
  Tick();
  CurrentTexture();
  Present();
  Put(FrameEndRecord(0, 1, 2));
  Flush();
  EXPECT_EQ(wire_->ticks().owed_ticks, 0u);
  EXPECT_FALSE(wire_->ticks().page_wants_tick);
}

TEST_F(CanvasWireTest, AFrameEndBecomesOneSampleOfEachFrameEndSeries) {
  ConfigureOk();
  clock_.Set(10'000 * kMs);
  Tick();
  const int64_t tick_at = wire_->frame_clock().pending_ticks.front().qpc;
  Put(FrameEndRecord(1, 100.0, 104.5));
  Flush();
  const FrameClock& fc = wire_->frame_clock();
  ASSERT_EQ(fc.fe_page_ms.size(), 1u);
  EXPECT_FLOAT_EQ(fc.fe_page_ms[0], 4.5f);
  ASSERT_EQ(fc.fe_tick_offset_ms.size(), 1u);
  EXPECT_DOUBLE_EQ(fc.fe_tick_offset_ms[0], 100.0 - zplatform::TicksToMs(tick_at));
  EXPECT_TRUE(fc.fe_gap_ms.empty());  // no frame before
  EXPECT_EQ(fc.fe_decode_ms.size(), 1u);
  EXPECT_FALSE(fc.last_frame_end);

  // A tick the page took ahead has no host time to compare with; the gap is to the last end.
  wire_->PushFrame(0, 0);
  wire_->HitchReport(clock_.Now(), clock_.Now(), clock_.Now(), TickDelivery::kTakenAhead);
  Put(FrameEndRecord(1, 110.0, 111.0));
  Flush();
  EXPECT_EQ(fc.fe_tick_offset_ms.size(), 1u);
  ASSERT_EQ(fc.fe_gap_ms.size(), 1u);
  EXPECT_FLOAT_EQ(fc.fe_gap_ms[0], 5.5f);
  EXPECT_EQ(fc.fe_page_ms.size(), 2u);

  // A frame end without a tick, or a short record, leaves no sample.
  Put(FrameEndRecord(1, 120.0, 121.0));
  Flush();
  Tick();
  Put(Record(kOpFrameEnd, {1}));
  Flush();
  EXPECT_EQ(fc.fe_page_ms.size(), 2u);
}

TEST_F(CanvasWireTest, TheHitchReportFollowsItsThreshold) {
  struct Row {
    const char* setting;
    int64_t interval_ms;
    bool line;
  };
  const Row rows[] = {
      {"1", 31, true}, {"1", 29, false}, {"0", 500, false}, {"50", 51, true}, {"50", 49, false},
  };
  for (const Row& row : rows) {
    Build({{"ZANTREL_WIRE_PIPES", "0"}, {"ZANTREL_HITCH", row.setting}});
    clock_.Set(1'000 * kMs);
    ::testing::internal::CaptureStderr();
    wire_->HitchReport(clock_.Now(), 1'000 * kMs, 1'000 * kMs, TickDelivery::kPosted);
    const std::string first = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(first, "") << "the first tick never prints";
    ::testing::internal::CaptureStderr();
    const int64_t next = (1'000 + row.interval_ms) * kMs;
    wire_->HitchReport(next, next, next, TickDelivery::kPosted);
    const std::string second = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(second.rfind("[hitch] tick ", 0) == 0, row.line) << row.setting << ": " << second;
  }
}

TEST_F(CanvasWireTest, AHitchLineListsAtMostFourOpcodesAndMinusOneWithoutSamples) {
  Build({{"ZANTREL_WIRE_PIPES", "0"}, {"ZANTREL_HITCH", "1"}});
  ConfigureOk();
  clock_.step = kMs / 10;
  wire_->HitchReport(clock_.Now(), clock_.Now(), clock_.Now(), TickDelivery::kPosted);
  Submit();
  Submit();
  Put(Record(kOpViewDef, {testing::kTextureId, 60}));
  Flush();
  clock_.step = 0;
  const int64_t late = clock_.Now() + 100 * kMs;
  ::testing::internal::CaptureStderr();
  wire_->HitchReport(late, late, late, TickDelivery::kPosted);
  const std::string line = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(line.rfind("[hitch] tick ", 0), 0u) << line;
  EXPECT_NE(line.find("(kind 0) | frame before: gap -1.0 page -1.0 queue -1.0 dec -1.0 | "
                      "decoded since: op"),
            std::string::npos)
      << line;
  EXPECT_NE(line.find(" x2"), std::string::npos) << line;  // the two submits, counted together
  EXPECT_EQ(std::count(line.begin(), line.end(), ','), 1) << line;
  EXPECT_EQ(line.back(), '\n');

  // Six kinds of record since the last tick: the four longest are listed.
  clock_.step = kMs / 10;
  Submit();
  Put(Record(kOpViewDef, {testing::kTextureId, 61}));
  CurrentTexture();
  Put(Record(kOpSelect, {0}));
  Put(Record(64, {}));
  Present();
  Flush();
  clock_.step = 0;
  (void)Errors();
  const int64_t later = late + 100 * kMs;
  ::testing::internal::CaptureStderr();
  wire_->HitchReport(later, later, later, TickDelivery::kPipelined);
  const std::string four = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(four.find("(kind 1)"), std::string::npos) << four;
  EXPECT_EQ(std::count(four.begin(), four.end(), ','), 3) << four;
}

TEST_F(CanvasWireTest, ANewDocumentStartsTheClockOverButKeepsTheLastTick) {
  Build({{"ZANTREL_WIRE_PIPES", "0"}, {"ZANTREL_HITCH", "1"}});
  ConfigureOk();
  clock_.Set(1'000 * kMs);
  Tick();
  wire_->PushFrame(0, 0);
  wire_->ticks().owed_ticks = 1;
  ASSERT_TRUE(wire_->ShareBuffer().ok());
  EXPECT_TRUE(wire_->frame_clock().pending_ticks.empty());
  EXPECT_TRUE(wire_->frame_clock().frames_in_flight.empty());
  EXPECT_EQ(wire_->ticks().ticks_issued, 0u);
  EXPECT_EQ(wire_->ticks().ticks_delivered, 0u);
  EXPECT_TRUE(wire_->ticks().frame_end_seen);
  EXPECT_FALSE(wire_->frame_clock().markers_armed);
  EXPECT_TRUE(wire_->canvas().configured);

  // The new document's first tick is measured against the old document's last.
  clock_.Set(1'040 * kMs);
  ::testing::internal::CaptureStderr();
  wire_->HitchReport(clock_.Now(), 1'040 * kMs, 1'040 * kMs, TickDelivery::kPosted);
  EXPECT_EQ(::testing::internal::GetCapturedStderr().rfind("[hitch] tick 40.0 ms", 0), 0u);
  EXPECT_EQ(wire_->frame_clock().tick_interval_ms, std::vector<float>{40.0f});
}

TEST_F(CanvasWireTest, TicksCountByKindWithTheirIntervals) {
  clock_.Set(1'000 * kMs);
  wire_->HitchReport(990 * kMs, 1'000 * kMs, 1'001 * kMs, TickDelivery::kPosted);
  wire_->HitchReport(1'010 * kMs, 1'016 * kMs, 1'018 * kMs, TickDelivery::kPipelined);
  wire_->HitchReport(1'030 * kMs, 1'030 * kMs, 1'030 * kMs, TickDelivery::kTakenAhead);
  const FrameClock& fc = wire_->frame_clock();
  EXPECT_EQ(fc.tick_interval_ms, (std::vector<float>{16.0f, 14.0f}));
  EXPECT_EQ(fc.tick_ready_post_ms, std::vector<float>{6.0f});
  EXPECT_EQ(fc.tick_post_call_ms, std::vector<float>{2.0f});
  EXPECT_EQ(fc.ticks_by_kind, (std::array<uint64_t, 3>{0, 1, 1}));
  EXPECT_EQ(fc.pending_ticks.size(), 3u);
}

class MarkerWireTest : public CanvasWireTest {
 protected:
  void SetUp() override {
    with_markers_ = true;
    CanvasWireTest::SetUp();
  }
};

TEST_F(MarkerWireTest, WithoutStreamlineNoMarkersGoAndTheReflexSleepIsFree) {
  with_markers_ = false;
  Build({{"ZANTREL_WIRE_PIPES", "0"}});
  EXPECT_EQ(wire_->ReflexSleep(), 0u);
  EXPECT_TRUE(wire_->ReflexSleepAsync());
}

TEST_F(MarkerWireTest, AFrameSendsItsMarkersInOrderAndMarkerTwoWaitsForMarkerOne) {
  ConfigureOk();
  markers_->markers.clear();
  Tick(7);
  EXPECT_EQ(markers_->markers, (std::vector<std::pair<uint32_t, uint64_t>>{{0, 7}}));
  // A submit inside the frame: marker 2 waits for the frame's marker 1.
  Submit();
  Flush();
  EXPECT_EQ(markers_->current, 7u);
  EXPECT_EQ(markers_->Numbers(), std::vector<uint32_t>{0});
  // The frame's end flush sends marker 1, then the waiting marker 2; the present sends none.
  wire_->FrameEndMarker();
  CurrentTexture();
  Present();
  Put(FrameEndRecord(1, 1, 2));
  Flush();
  EXPECT_EQ(markers_->markers,
            (std::vector<std::pair<uint32_t, uint64_t>>{{0, 7}, {1, 7}, {2, 7}}));

  // A frame without a present, with a latency ping pending: 0 and 8 at the tick, then 1, 2
  // and 3 at its FRAME_END.
  markers_->markers.clear();
  PclPingPending().store(true);
  Tick(8);
  Submit();
  Put(FrameEndRecord(0, 1, 2));
  Flush();
  EXPECT_EQ(markers_->markers,
            (std::vector<std::pair<uint32_t, uint64_t>>{{0, 8}, {8, 8}, {1, 8}, {2, 8}, {3, 8}}));
  EXPECT_FALSE(PclPingPending().load());
  EXPECT_EQ(wire_->reflex_gate().pings, 1u);
}

// An upscaler evaluation starts the frame's render submission as a submit does, even when its
// record then fails; without an upscaler backend it fails before any marker. (No tick: the
// evaluation takes a new token from the counter and sends marker 2 at once.)
TEST_F(MarkerWireTest, AnUpscalerEvaluationSendsTheRenderSubmitMarker) {
  for (const bool with_upscalers : {false, true}) {
    SCOPED_TRACE(with_upscalers);
    upscaler_host_ = with_upscalers ? std::make_shared<testing::StandinUpscalerHost>() : nullptr;
    Build({{"ZANTREL_WIRE_PIPES", "0"}});
    ConfigureOk();
    markers_->markers.clear();
    std::vector<uint32_t> eval(17, 0);  // one word short of the shortest evaluation
    eval[0] = testing::Header(kOpUpEval, 17);
    Put(eval);
    Flush();
    EXPECT_EQ(Errors().size(), 1u);
    using Sent = std::vector<std::pair<uint32_t, uint64_t>>;
    const Sent expected = with_upscalers ? Sent{{2, 1001}} : Sent{};
    EXPECT_EQ(markers_->markers, expected);
  }
}

TEST_F(MarkerWireTest, AFrameWithoutATickTakesANewTokenOrATokenThatArrivesLater) {
  ConfigureOk();
  markers_->markers.clear();
  // No frame in flight at the first record: a new token from the counter.
  CurrentTexture();
  Present();
  Put(FrameEndRecord(0, 1, 2));
  Flush();
  EXPECT_EQ(markers_->markers, (std::vector<std::pair<uint32_t, uint64_t>>{{2, 1001}}));
  EXPECT_TRUE(markers_->published.empty());

  // A tick issued while the frame decodes gives its token to the frame and the process.
  markers_->markers.clear();
  CurrentTexture();
  Flush();
  wire_->PushFrame(9, 0);
  Present();
  Flush();
  EXPECT_EQ(markers_->published, std::vector<uint64_t>{9});
  EXPECT_EQ(markers_->markers, (std::vector<std::pair<uint32_t, uint64_t>>{{1, 9}, {2, 9}}));
}

}  // namespace
}  // namespace zantrel_host::wire
