// A page's {"t":"ping"} answered with {"t":"pong"} through the host's whole path (the layer's
// event queue, the pump's drain, the wire's message handling, the post) against the bare layer
// round trip of the same page in the same run (the view's handler posts the answer at once), on a
// page without the shared buffer (messages ride the browser's protocol pipe) and on one with it
// (messages ride the buffer's transport socket). One real headless browser; a Wire on Null.
//
// Each figure is the median time between two consecutive answers the host posts: one full trip
// host -> page -> host. Rounds of both kinds alternate, so that the machine's load weighs on both
// alike. Prints the medians and their ratio (aim: at most 1.25x); asserts nothing.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "host/src/window/app.h"
#include "host/src/window/pump.h"
#include "host/src/wire/layout.h"
#include "host/src/wire/page_link.h"
#include "host/src/wire/wire.h"
#include "platform/browser/testing/browser_fixture.h"
#include "platform/clock/clock.h"

namespace {

namespace zbr = zplatform::browser;
using zantrel_host::App;
using zantrel_host::LayerMessage;
using zantrel_host::LayerProcess;
using zantrel_host::Options;
using zantrel_host::PageLayer;
using zantrel_host::wire::PageLink;
using zantrel_host::wire::Wire;
using zantrel_host::wire::WireArgs;
using zplatform::shared_region::SharedRegion;
using Clock = std::chrono::steady_clock;

constexpr int kWarmup = 30;
constexpr int kRounds = 300;
constexpr int kPasses = 4;  // per kind and page, alternating

// The page: answers every host message with the next ping until the host's count is reached,
// then says it is done. With the buffer it first asks for it (the wire's hello).
constexpr const char* kPage = R"(<title>ping</title><script>
  let left = 0;
  chrome.webview.addEventListener('message', (e) => {
    if (e.data.t === 'go') left = e.data.n;
    if (left-- > 0) chrome.webview.postMessage({t: 'ping', k: left});
    else chrome.webview.postMessage({t: 'done'});
  });
  chrome.webview.addEventListener('sharedbufferreceived', () => { window.buffered = true; });
  if (location.search === '?buffer') chrome.webview.postMessage({t: 'hello', href: location.href});
  window.listening = true;
</script>)";

// The page layer as the host's drain sees it, over one view: in "queued" mode the view's handler
// queues each message for the drain (as the page hosting's layer does); in "bare" mode it posts
// the answer at once.
class BenchLayer final : public PageLayer, public PageLink {
 public:
  BenchLayer(zbr::testing::BrowserFixture& fixture, zbr::WebView& view) : fixture_(fixture), view_(view) {
    view_.SetEvents({.message = [this](const zbr::WebMessage& m) { OnMessage(m.json); },
                     .log = [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }});
  }

  bool bare = false;
  bool done = false;
  std::vector<Clock::time_point> answers;
  zplatform::shared_region::RegionRules rules;

  // HudPoster (both sides)
  bool PostJson(std::string_view json) override {
    answers.push_back(Clock::now());
    return view_.PostJson(json, std::nullopt);
  }
  // PageLayer
  void RunQueuedEvents() override { fixture_.browser().Dispatch(); }
  std::vector<std::string> TakeHostEvents() override { return {}; }
  std::vector<LayerMessage> TakeMessages() override { return std::exchange(queue_, {}); }
  void SetRects(std::vector<zb::Rect>) override {}
  void RequestKeyboard(bool) override {}
  void Reload() override {}
  bool HitTest(double, double) const override { return false; }
  void SendMouseInput(uint32_t, uint32_t, int32_t, int32_t, int32_t) override {}
  bool HoldsKeyboard() const override { return false; }
  void SendKey(const zantrel_host::LayerKey&) override {}
  void SetVisible(bool) override {}
  void SetBounds(uint32_t, uint32_t) override {}
  void FocusGained() override {}
  void WantGameFocus() override {}
  std::vector<LayerProcess> Processes() override { return {}; }
  // PageLink
  bool OnAllowedOrigin() override { return true; }
  zb::Result<std::shared_ptr<SharedRegion>> CreateRegion(uint64_t bytes) override {
    return view_.CreateSharedRegion(bytes);
  }
  zb::Status PostRegion(SharedRegion& region, std::string_view json) override {
    return view_.PostSharedRegion(region, rules, json, &fixture_.pump());
  }

 private:
  void OnMessage(const std::string& json) {
    if (json == R"({"t":"done"})") {
      done = true;
    } else if (bare) {
      PostJson(R"({"t":"pong","k":0})");
    } else {
      queue_.push_back({json, zplatform::QpcNow()});
    }
  }

  zbr::testing::BrowserFixture& fixture_;
  zbr::WebView& view_;
  std::vector<LayerMessage> queue_;
};

double MedianMs(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct PageRun {
  std::vector<double> whole_ms, bare_ms;
};

// One pass of `rounds` trips; the trips' durations after the warm-up go to `out`.
bool Pass(zbr::testing::BrowserFixture& fixture, App& app, BenchLayer& layer, zbr::WebView& view,
          bool bare, int rounds, std::vector<double>& out) {
  layer.bare = bare;
  layer.done = false;
  layer.answers.clear();
  view.PostJson(R"({"t":"go","n":)" + std::to_string(rounds) + "}", std::nullopt);
  const auto until = Clock::now() + zbr::testing::kPatience;
  while (!layer.done) {
    if (Clock::now() > until) return false;
    fixture.pump()();
    if (bare) {
      fixture.browser().Dispatch();
    } else {
      zantrel_host::DrainPageMessages(app);
    }
  }
  for (size_t i = kWarmup + 1; i < layer.answers.size(); ++i) {
    out.push_back(std::chrono::duration<double, std::milli>(layer.answers[i] - layer.answers[i - 1])
                      .count());
  }
  return true;
}

std::optional<PageRun> RunPage(zbr::testing::BrowserFixture& fixture, bool buffer) {
  auto made = fixture.browser().CreateView(&fixture.pump(), zbr::ViewOptions{.shared_buffer = buffer});
  if (!made.ok()) {
    std::fprintf(stderr, "view: %s\n", made.error().Text().c_str());
    return std::nullopt;
  }
  zbr::WebView& view = **made;
  auto layer = std::make_shared<BenchLayer>(fixture, view);

  App app(Options{}, zplatform::QpcNow());
  WireArgs args;
  args.page = layer;
  args.wake = [&fixture] { fixture.Wake(); };
  args.ring_mib = 1;
  args.backend = zplatform::gpu::Backend::kNull;
  args.env = [](std::string_view name) -> std::optional<std::string> {
    if (name == "ZANTREL_WIRE_PIPES") return "0";
    return std::nullopt;
  };
  std::unique_ptr<Wire> wire = Wire::New(std::move(args));
  const zantrel_host::wire::WireLayout& layout = wire->layout();
  layer->rules = {layout.ring_start(), layout.ring_end(),
                  {zantrel_host::wire::kHSnapAck, zantrel_host::wire::kHReplyAck}};
  app.wire = std::move(wire);
  app.page_layer = layer;
  app.shared->hud = std::static_pointer_cast<PageLayer>(layer);

  zbr::testing::TempFolder folder;
  folder.Write("index.html", kPage);
  if (!view.SetVirtualHostMapping("game.zantrel.invalid", folder.path(), &fixture.pump()).ok()) {
    return std::nullopt;
  }
  view.Navigate(std::string("https://game.zantrel.invalid/index.html") + (buffer ? "?buffer" : ""));
  const bool ready = fixture.RunUntil([&] {
    zantrel_host::DrainPageMessages(app);  // the hello, and the buffer's post
    if (!view.CurrentDocument()) return false;
    auto value = fixture.Eval(view, buffer ? "window.buffered === true" : "window.listening === true");
    return value.ok() && *value == true;
  });
  if (!ready) {
    std::fprintf(stderr, "the page did not get ready\n");
    return std::nullopt;
  }
  PageRun run;
  for (int pass = 0; pass < kPasses; ++pass) {
    if (!Pass(fixture, app, *layer, view, false, kWarmup + kRounds, run.whole_ms) ||
        !Pass(fixture, app, *layer, view, true, kWarmup + kRounds, run.bare_ms)) {
      std::fprintf(stderr, "a pass did not finish\n");
      return std::nullopt;
    }
  }
  app.wire.reset();
  return run;
}

}  // namespace

int main() {
  zbr::testing::BrowserFixture fixture;
  if (auto s = fixture.Start("--disable-features=WebGPUService"); !s.ok()) {
    std::fprintf(stderr, "browser: %s\n", s.error().Text().c_str());
    return 1;
  }
  struct Kind {
    bool buffer;
    const char* name;
    const char* expected;
  };
  const Kind kinds[] = {{false, "without a buffer (protocol pipe)", "0.56-0.86"},
                        {true, "with a buffer (transport socket)", "0.15-0.25"}};
  int status = 0;
  for (const Kind& kind : kinds) {
    const std::optional<PageRun> run = RunPage(fixture, kind.buffer);
    if (!run) {
      status = 1;
      continue;
    }
    const double whole = MedianMs(run->whole_ms), bare = MedianMs(run->bare_ms);
    std::printf("ping -> pong %s, %zu trips each:\n", kind.name, run->whole_ms.size());
    std::printf("  through the drain: median %.3f ms\n", whole);
    std::printf("  bare layer:        median %.3f ms (measured at set-up: %s ms)\n", bare,
                kind.expected);
    std::printf("  ratio %.2fx (aim: at most 1.25x)\n", bare > 0 ? whole / bare : 0.0);
  }
  return status;
}
