// Fakes of the window loop's neighbours for tests: the waits on a virtual clock, a frame-latency
// object, the own swapchain, the page wire and the page layer, and an App over the fake window
// kind with the virtual clock installed as the process clock.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "host/src/presentation/pacing.h"
#include "host/src/presentation/present_stats.h"
#include "host/src/presentation/vblank_clock.h"
#include "host/src/product/host_json.h"
#include "host/src/product/product.h"
#include "host/src/window/app.h"
#include "platform/clock/clock.h"
#include "platform/wait/wait.h"
#include "platform/window/fake/fake_event_loop.h"
#include "platform/window/fake/fake_window.h"

namespace zantrel_host::testing {

using zplatform::wait::WaitEnd;

// Clock ticks in one millisecond. The fakes below pass nanosecond counts straight to the virtual
// clock, so their arithmetic holds as long as one tick is one nanosecond.
inline constexpr int64_t kMs = zplatform::kClockFrequency / 1000;
// A 60 Hz display.
inline constexpr int64_t kVblank60 = 16'666'667;

// A frame-latency object with a plain count.
class FakeWaitable final : public zplatform::wait::Waitable {
 public:
  // There is no descriptor to poll. FakeWaits learns the state through TryTake instead, so this
  // object works with the fake waits but not with a wait on real descriptors.
  int Fd() const override { return -1; }
  // Each success uses up one signal, and the zero check keeps the unsigned count from wrapping.
  // With signals at 2, two calls return true, the third returns false, and taken ends at 2.
  bool TryTake() override {
    if (signals == 0) return false;
    --signals;
    ++taken;
    return true;
  }
  uint32_t signals = 0;
  uint32_t taken = 0;
};

// One recorded wait. A WaitUntil call fills in kind, deadline and at, and leaves on_waitable false
// and bound zero, so check kind before reading those two.
struct WaitCall {
  enum Kind { kWait, kUntil } kind = kWait;
  bool on_waitable = false;
  std::optional<int64_t> deadline;
  std::chrono::nanoseconds bound{0};
  int64_t at = 0;  // clock value when the wait began
};

// The waits on the virtual clock. Without a scripted answer a wait on a signalled waitable takes
// a signal at once, any other wait runs to its deadline or its bound, whichever comes first, and
// WaitUntil reaches its deadline; the clock moves accordingly. Scripted answers are used first,
// in order.
class FakeWaits final : public LoopWaits {
 public:
  explicit FakeWaits(zplatform::VirtualClock& clock) : clock_(clock) {}

  WaitEnd Wait(const zplatform::wait::WaitFor& what) override {
    // Recorded before the clock moves, so `at` is the start of the wait. The difference between
    // two entries therefore includes the time the earlier wait took.
    calls.push_back(
        {WaitCall::kWait, what.waitable != nullptr, what.deadline, what.bound, clock_.Now()});
    WaitEnd end;
    if (!wait_answers.empty()) {
      end = wait_answers.front();
      wait_answers.pop_front();
      // A scripted kWaitable also uses up a signal if there is one, which keeps the count in step
      // with what the caller was told. With no signal pending the answer is still kWaitable.
      if (end == WaitEnd::kWaitable && what.waitable != nullptr) what.waitable->TryTake();
    } else if (what.waitable != nullptr && what.waitable->TryTake()) {
      // Checked before the deadline: a pending signal wins even when the deadline has already
      // passed, and the clock stays where it is.
      end = WaitEnd::kWaitable;
    } else if (what.deadline && *what.deadline - clock_.Now() < what.bound.count()) {
      // The comparison is strict, so on a tie the bound wins: a deadline 4 ms away with a 4 ms
      // bound ends as kTimeout, with a 5 ms bound as kDeadline. A deadline already past gives a
      // negative difference and ends here as well.
      end = WaitEnd::kDeadline;
    } else {
      end = WaitEnd::kTimeout;
    }
    // Time moves by the kind of end, whether scripted or worked out. An end other than kTimeout or
    // kDeadline costs no virtual time, so a loop fed such answers sees the same Now() again.
    if (end == WaitEnd::kTimeout) clock_.Advance(what.bound.count());
    // A scripted kDeadline may be used just for a wait that has a deadline, because the value is
    // dereferenced here. The comparison keeps a deadline already past from turning the clock back.
    if (end == WaitEnd::kDeadline && clock_.Now() < *what.deadline) clock_.Set(*what.deadline);
    return end;
  }

  bool WaitUntil(int64_t deadline) override {
    calls.push_back({WaitCall::kUntil, false, deadline, {}, clock_.Now()});
    bool reached = true;
    if (!until_answers.empty()) {
      reached = until_answers.front();
      until_answers.pop_front();
    }
    if (reached) {
      if (clock_.Now() < deadline) clock_.Set(deadline);
    } else {
      // A scripted false stands for an early end, yet time still moves so that a caller which
      // waits again makes progress. With 250 ms to go the clock moves 100 ms; with 30 ms to go it
      // moves 30 ms and the answer is still false.
      clock_.Advance(std::min<int64_t>(deadline - clock_.Now(), 100 * kMs));
    }
    return reached;
  }

  // Each Wait call uses up one entry, and WaitUntil draws from its own queue below. Once a queue
  // is empty, its method falls back to the unscripted behaviour.
  std::deque<WaitEnd> wait_answers;
  std::deque<bool> until_answers;
  std::vector<WaitCall> calls;

 private:
  // Held by reference, so the clock must outlive the waits. AppFixture ensures this by declaring
  // its clock before the App that owns them.
  zplatform::VirtualClock& clock_;
};

class FakeOwnSwapchain final : public OwnSwapchainLink {
 public:
  // Null unless both flags are set, so a test can take the latency object away either by clearing
  // has_latency or by leaving the swapchain unconfigured.
  zplatform::wait::Waitable* LatencyWaitable() override {
    return has_latency && configured ? &latency : nullptr;
  }
  bool Configured() const override { return configured; }
  // Reading clears the flag, so one present is reported once. The next call returns false until a
  // script frame or the test sets it again.
  bool TakePresented() override { return std::exchange(presented, false); }
  void SetFrameStart(int64_t qpc) override { frame_starts.push_back(qpc); }
  void Resize(uint32_t width, uint32_t height) override { resizes.push_back({width, height}); }
  presentation::PresentStats& Stats() override { return stats; }
  const presentation::VblankCells* Vblank() const override {
    return with_vblank ? &cells : nullptr;
  }
  // Returns the preset value whatever n is, and does not clear it, so repeated calls give the same
  // answer.
  std::optional<int64_t> TakeFrameIds(size_t n) override { return frame_ids; }
  bool FramegenSwapchainActive() const override { return framegen_active; }
  std::optional<nlohmann::ordered_json> PresentStatsJson(bool reset) override {
    return nlohmann::ordered_json{{"fake", true}};
  }
  std::string PresentSummary() const override { return "fake presents"; }

  FakeWaitable latency;
  bool has_latency = true;
  bool configured = true;
  bool presented = false;
  bool with_vblank = true;
  bool framegen_active = false;
  presentation::VblankCells cells;
  presentation::PresentStats stats{true};
  std::optional<int64_t> frame_ids;
  std::vector<int64_t> frame_starts;
  std::vector<zplatform::window::Size> resizes;
};

struct HitchCall {
  int64_t ready, posted, after_post;
  TickDelivery how;
};

class FakeWire final : public PageWire {
 public:
  void Pump() override {
    // Counted before the callback runs, so on_pump already sees its own call in pumps. The
    // callback is where a test can change state in the middle of a pump.
    ++pumps;
    if (on_pump) on_pump();
  }
  uint32_t TakePresentCount() override { return std::exchange(present_count, 0); }
  WireTicks& ticks() override { return ticks_; }
  presentation::Pacer& pacer() override { return pacer_; }
  bool FrameGenLive() const override { return framegen_live; }
  bool FramegenLimit() const override { return framegen_limit; }
  bool ReflexSleepAsync() override { return reflex_ready; }
  // Tokens count up from 1, so a test can match the token in a pushed frame to the sleep that
  // issued it.
  uint64_t ReflexSleep() override { return ++reflex_tokens; }
  void PushFrame(uint64_t token, int64_t target) override { frames.push_back({token, target}); }
  void StoreTickWord(uint32_t value) override { tick_words.push_back(value); }
  void StoreVblankWord(uint32_t value) override { vblank_words.push_back(value); }
  void HitchReport(int64_t ready, int64_t posted, int64_t after, TickDelivery how) override {
    hitches.push_back({ready, posted, after, how});
    Note("hitch " + std::to_string(static_cast<int>(how)));
  }
  zb::Status ShareBuffer() override {
    // The attempt is counted and noted before the error check, so a failing share shows up in
    // shares and in the journal too.
    ++shares;
    Note("share");
    if (share_error.empty()) return {};
    return zb::MakeError(zb::ErrorKind::kUnavailable, share_error);
  }
  void Decode(uint32_t target, int64_t arrival_qpc) override {
    decodes.push_back({target, arrival_qpc});
    Note("decode " + std::to_string(target));
  }
  void RequestAdapter(const nlohmann::ordered_json& token, std::string_view preference) override {
    adapters.push_back({token, std::string(preference)});
  }
  void RequestDevice(const nlohmann::ordered_json& token,
                     const nlohmann::ordered_json& message) override {
    devices.push_back({token, message});
  }
  void RetireFrame() override { ++retired_frames; }
  void FrameEndMarker() override {
    ++frame_end_markers;
    Note("marker");
  }
  void SetShotRequest(std::optional<std::string> path) override { shot_requests.push_back(path); }
  void ResetStats() override {
    ++stats_resets;
    Note("reset");
  }
  nlohmann::ordered_json HostStats() override { return host_stats; }
  nlohmann::ordered_json MemoryReport() override { return nullptr; }
  nlohmann::ordered_json ProbeSharedBuffers(std::span<const uint64_t> sizes) override {
    probes.emplace_back(sizes.begin(), sizes.end());
    // Echoes the request with one object per size, in order: sizes 4096 and 8192 give
    // [{"size":4096},{"size":8192}].
    nlohmann::ordered_json results = nlohmann::ordered_json::array();
    for (uint64_t size : sizes) results.push_back({{"size", size}});
    return results;
  }

  struct DecodeCall {
    uint32_t target;
    int64_t arrival;
  };

  WireTicks ticks_;
  presentation::Pacer pacer_{false, 2 * kMs};
  uint32_t present_count = 0;
  bool framegen_live = false;
  bool framegen_limit = false;
  bool reflex_ready = true;
  uint64_t reflex_tokens = 0;
  int pumps = 0;
  std::function<void()> on_pump;
  std::vector<std::pair<uint64_t, int64_t>> frames;
  std::vector<uint32_t> tick_words;
  std::vector<uint32_t> vblank_words;
  std::vector<HitchCall> hitches;
  std::string share_error;  // empty: ShareBuffer succeeds
  int shares = 0;
  std::vector<DecodeCall> decodes;
  std::vector<std::pair<nlohmann::ordered_json, std::string>> adapters;
  std::vector<std::pair<nlohmann::ordered_json, nlohmann::ordered_json>> devices;
  int retired_frames = 0;
  int frame_end_markers = 0;
  std::vector<std::optional<std::string>> shot_requests;
  int stats_resets = 0;
  nlohmann::ordered_json host_stats = {{"flushes", 3}};
  std::vector<std::vector<uint64_t>> probes;
  // When set, the calls that order matters for are noted here, beside the layer's posts.
  std::vector<std::string>* journal = nullptr;

 private:
  // Does nothing without a journal. To check the order between wire calls and layer posts, point
  // this journal and the layer's at the same vector, which must outlive both uses.
  void Note(std::string what) {
    if (journal != nullptr) journal->push_back(std::move(what));
  }
};

struct MouseCall {
  uint32_t kind, virtual_keys;
  int32_t data, x, y;
  bool operator==(const MouseCall&) const = default;
};

class FakeLayer final : public PageLayer {
 public:
  bool PostJson(std::string_view json) override {
    // Parsing comes first, and malformed JSON throws there, so a bad post fails the test rather
    // than being recorded. The journal line below keeps the raw text, while posts holds the parsed
    // value.
    posts.push_back(nlohmann::ordered_json::parse(json));
    if (journal != nullptr) journal->push_back("post " + std::string(json));
    return true;
  }
  bool HitTest(double x, double y) const override {
    for (const auto& r : rects) {
      // Left and top edges count as inside, right and bottom edges do not. A rect at x 10 with
      // width 20 covers 10 up to but not including 30, so adjoining rects never both claim a
      // point.
      if (x >= r.x && y >= r.y && x < r.x + r.width && y < r.y + r.height) return true;
    }
    return false;
  }
  void RunQueuedEvents() override {
    ++event_runs;
    // The callback can fill host_events and messages, which the Take calls then hand over once and
    // leave empty. That lets a test make messages appear during the drain itself.
    if (on_run_events) on_run_events();
  }
  std::vector<std::string> TakeHostEvents() override { return std::exchange(host_events, {}); }
  std::vector<LayerMessage> TakeMessages() override { return std::exchange(messages, {}); }
  void SetRects(std::vector<zb::Rect> list) override { rects = std::move(list); }
  void RequestKeyboard(bool web_view) override { keyboard_requests.push_back(web_view); }
  void Reload() override { ++reloads; }
  void SendMouseInput(uint32_t kind, uint32_t keys, int32_t data, int32_t x, int32_t y) override {
    mouse.push_back({kind, keys, data, x, y});
  }
  // A plain flag set by the test; neither RequestKeyboard nor SendKey changes it.
  bool HoldsKeyboard() const override { return holds_keyboard; }
  void SendKey(const LayerKey& key) override { keys.push_back(key); }
  void SetVisible(bool visible) override { visibility.push_back(visible); }
  void SetBounds(uint32_t width, uint32_t height) override { bounds.push_back({width, height}); }
  void FocusGained() override { ++focus_gained; }
  void WantGameFocus() override { ++game_focus_wanted; }
  std::vector<LayerProcess> Processes() override { return processes; }

  std::vector<zb::Rect> rects;
  std::vector<nlohmann::ordered_json> posts;
  std::vector<MouseCall> mouse;
  std::vector<bool> visibility;
  bool holds_keyboard = false;
  std::vector<LayerKey> keys;
  std::vector<zplatform::window::Size> bounds;
  std::vector<LayerProcess> processes;
  int focus_gained = 0;
  int game_focus_wanted = 0;
  // The drain's side: what the browser's handlers would have queued.
  std::vector<std::string> host_events;
  std::vector<LayerMessage> messages;
  int event_runs = 0;
  std::function<void()> on_run_events;
  std::vector<bool> keyboard_requests;
  int reloads = 0;
  std::vector<std::string>* journal = nullptr;
};

// An App over the fake window kind, with the virtual clock as the process clock and the fake
// waits. The window exists once OpenWindow ran.
class AppFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // Installed before the loop and the App are created, so whatever reads the process clock from
    // here on gets virtual time.
    zplatform::SetSystemClockForTesting(&clock_);
    auto loop = zplatform::window::FakeEventLoop::Create();
    ASSERT_TRUE(loop.ok()) << loop.error().Text();
    loop_ = std::move(loop).value();
  }
  void TearDown() override {
    // The App goes first because it holds a raw pointer to the loop. The process clock is restored
    // last, so destructors that read it still get the virtual one, and before clock_ itself is
    // destroyed.
    app_.reset();
    loop_.reset();
    zplatform::SetSystemClockForTesting(nullptr);
  }

  // Builds the App with `options`; the fake waits and the event loop are in place.
  App& MakeApp(Options options = {}) {
    app_ = std::make_unique<App>(std::move(options), clock_.Now());
    auto waits = std::make_unique<FakeWaits>(clock_);
    // The raw pointer is taken before ownership moves to the App, and is valid as long as the App
    // keeps these waits. The helpers below dereference app_, so MakeApp has to run before them.
    waits_ = waits.get();
    app_->waits = std::move(waits);
    app_->event_loop = loop_.get();
    return *app_;
  }

  // A windowed game window of the options' size, as App::resumed would make it.
  zplatform::window::FakeWindow& OpenWindow() {
    zplatform::window::WindowDesc desc;
    desc.title = "test";
    desc.client_size = {app_->options.width, app_->options.height};
    auto window = loop_->CreateWindow(desc);
    EXPECT_TRUE(window.ok());
    app_->window = std::move(window).value();
    // The window is stored both in the App and in its shared state, so code going through either
    // one reaches the same window.
    app_->shared->window = app_->window;
    return *loop_->windows().back();
  }

  // Script mode with a running runtime whose frames and event deliveries are counted.
  void RunAsScript() {
    app_->script.running = [](const App&) { return true; };
    app_->script.run_frame = [this](App& app) {
      ++script_frames_;
      // The frame's present outcome is written here, for TakePresented to report afterwards.
      // present_in_frame_ is read on every frame, so a test can switch it between frames; without
      // an own swapchain just the count changes.
      if (own_) own_->presented = present_in_frame_;
    };
    app_->script.deliver_events = [this](App&, std::string_view text) {
      // Adds one entry per delivery, not per event: a batch of three events arrives as one JSON
      // array of three elements.
      delivered_.push_back(nlohmann::ordered_json::parse(text));
    };
  }

  FakeOwnSwapchain& AddOwnSwapchain() {
    auto own = std::make_shared<FakeOwnSwapchain>();
    own_ = own.get();
    app_->own_swapchain = std::move(own);
    return *own_;
  }

  FakeWire& AddWire() {
    auto wire = std::make_unique<FakeWire>();
    wire_ = wire.get();
    app_->wire = std::move(wire);
    return *wire_;
  }

  FakeLayer& AddLayer() {
    auto layer = std::make_shared<FakeLayer>();
    layer_ = layer.get();
    // The same layer goes to the App and to its shared state. The pointer is copied rather than
    // moved, since it is needed twice.
    app_->page_layer = layer;
    app_->shared->hud = layer;
    return *layer_;
  }

  // Starts well above zero, so a real time stamp cannot be confused with a zero that means "not
  // yet", as in PumpState::tick_ready_qpc. Declared first, it is destroyed after the members that
  // use it.
  zplatform::VirtualClock clock_{1'000'000'000'000};
  std::unique_ptr<zplatform::window::FakeEventLoop> loop_;
  std::unique_ptr<App> app_;
  FakeWaits* waits_ = nullptr;
  FakeOwnSwapchain* own_ = nullptr;
  FakeWire* wire_ = nullptr;
  FakeLayer* layer_ = nullptr;
  int script_frames_ = 0;
  bool present_in_frame_ = true;
  std::vector<nlohmann::ordered_json> delivered_;
};

// Sets an environment variable for one scope.
class ScopedEnv {
 public:
  // A null value unsets the variable for the scope. The old value is copied, since setenv may
  // invalidate what getenv returned, but name is kept as a pointer and must outlive this object; a
  // string literal does.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    // An empty old_ means the variable was not set before, which differs from being set to an
    // empty string, so it is removed rather than set to "". Nested scopes unwind in reverse order
    // and restore correctly.
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// The lines a block wrote to stderr.
inline std::vector<std::string> StderrLines(const std::function<void()>& body) {
  ::testing::internal::CaptureStderr();
  // GoogleTest allows one stderr capture at a time, so the body must not start another. That rules
  // out constructing a HostFileProduct or calling StderrLines inside it.
  body();
  const std::string text = ::testing::internal::GetCapturedStderr();
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      // Keeps a last line that has no newline: "a\nb" gives two lines, "a\n" gives one, and empty
      // output gives none.
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// A product record whose host file lies in a temporary folder of its own, holding {"foo": 1}.
class HostFileProduct {
 public:
  // The process id keeps test processes running side by side apart; within one process, objects
  // alive together need different names, or they would share and delete one folder.
  explicit HostFileProduct(const std::string& name)
      : folder_(std::filesystem::temp_directory_path() /
                ("zantrel_window_" + name + "_" + std::to_string(::getpid()))),
        product_(OpenQuietly()) {
    // Clears what an earlier run with the same name and process id may have left, so the folder
    // starts empty.
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    HostJson host{folder_ / "host.json", zb::Json::object()};
    host.content["foo"] = 1;
    product_.set_host_file(std::move(host));
  }
  // Runs before product_ is destroyed, so the folder is already gone by the time the product's own
  // destructor runs.
  ~HostFileProduct() { std::filesystem::remove_all(folder_); }

  Product& product() { return product_; }
  // Reads from the folder again on each call instead of asking the product, so a test can compare
  // the file with the product's own state.
  HostJson Read() const { return ReadHostJson(folder_); }

 private:
  // Static because it runs in the initialiser list, while product_ does not exist yet. The
  // captured text is dropped, which keeps it out of the test's output.
  static Product OpenQuietly() {
    ::testing::internal::CaptureStderr();  // the version line
    Product product = Product::Open(Options{});
    ::testing::internal::GetCapturedStderr();
    return product;
  }

  std::filesystem::path folder_;
  Product product_;
};

}  // namespace zantrel_host::testing
