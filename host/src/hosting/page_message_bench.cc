// A page's {"t":"ping"} answered with {"t":"pong"} through the host's whole path (the page
// layer `Hud` queuing the message, the pump's drain, the wire's message handling, the post
// through the layer's origin check) against the bare layer round trip of the same page in the
// same run (the view's own handler posts the answer at once), on a page without the shared buffer
// (messages ride the browser's protocol pipe) and on one with it (messages ride the buffer's
// transport socket). Each kind runs its own layer (its own headless browser); the wire is on
// Null.
//
// Each figure is the median time between two consecutive answers the host posts: one full trip
// host -> page -> host. Passes of both kinds alternate, so that the machine's load weighs on both
// alike. Prints the medians beside the browser layer's figures and their ratio (aim: at most
// 1.25x) and, with the buffer, the host's share of a trip (from the transport's arrival stamp to
// the answer's post); asserts nothing.
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/src/hosting/hud.h"
#include "host/src/window/app.h"
#include "host/src/window/pump.h"
#include "host/src/wire/layout.h"
#include "host/src/wire/wire.h"
#include "platform/browser/testing/browser_fixture.h"
#include "platform/clock/clock.h"
#include "platform/wait/wake_event.h"

namespace zantrel_host {
namespace {

namespace zbr = zplatform::browser;
using Clock = std::chrono::steady_clock;

constexpr int kWarmup = 30;
constexpr int kRounds = 150;
constexpr int kPasses = 8;  // per kind and page, alternating

// The page: answers every host message with the next ping until the count the host gave is
// used up. With the buffer it first asks for it (the wire's hello).
constexpr const char* kPage = R"(<title>ping</title><script>
  let left = 0;
  chrome.webview.addEventListener('message', (e) => {
    if (e.data.t === 'go') left = e.data.n;
    if (left-- > 0) chrome.webview.postMessage({t: 'ping', k: left});
  });
  chrome.webview.addEventListener('sharedbufferreceived', () => { window.buffered = true; });
  if (location.search === '?buffer') chrome.webview.postMessage({t: 'hello', href: location.href});
  window.listening = true;
</script>)";

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The host's posts on their way to the layer, with the time each leaves and how long after the
// arrival of the page's last message (the layer's stamp) it left.
class TimedPoster final : public HudPoster {
 public:
  explicit TimedPoster(std::shared_ptr<Hud> hud) : hud_(std::move(hud)) {}
  bool PostJson(std::string_view json) override {
    answers.push_back(Clock::now());
    held_ms.push_back(static_cast<double>(zplatform::QpcNow() - hud_->LastMessageQpc()) * 1e3 /
                      static_cast<double>(zplatform::kClockFrequency));
    return hud_->PostJson(json);
  }
  std::vector<Clock::time_point> answers;
  std::vector<double> held_ms;

 private:
  std::shared_ptr<Hud> hud_;
};

double MedianMs(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct PageRun {
  std::vector<double> whole_ms, bare_ms;
  // From a message's arrival (stamped where the layer receives it) to the answer's post.
  std::vector<double> whole_held_ms, bare_held_ms;
};

class Bench {
 public:
  explicit Bench(bool buffer)
      : buffer_(buffer), wake_(std::move(zplatform::wait::WakeEvent::Create()).value()) {}

  std::optional<PageRun> Run() {
    site_.Write("index.html", kPage);
    HudArgs args;
    args.page = LocalPage{site_.path(), buffer_ ? "index.html?buffer" : "index.html"};
    args.user_data_folder = data_.path();
    args.width = 800;
    args.height = 600;
    args.shared_buffer = buffer_;
    args.wake = [this] { wake_.Signal(); };
    args.env = [](std::string_view name) -> std::optional<std::string> {
      if (name == "WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS") return "--disable-features=WebGPUService";
      return std::nullopt;
    };
    args.in_front = [] { return true; };
    args.log = [](std::string_view line) { std::fprintf(stderr, "%.*s\n", int(line.size()), line.data()); };
    auto made = Hud::New(std::move(args));
    if (!made.ok()) {
      std::fprintf(stderr, "layer: %s\n", made.error().Text().c_str());
      return std::nullopt;
    }
    hud_ = std::move(made).value();

    app_ = std::make_unique<App>(Options{}, zplatform::QpcNow());
    wire::WireArgs wire_args;
    wire_args.page = hud_;
    wire_args.wake = [this] { wake_.Signal(); };
    wire_args.ring_mib = 1;
    wire_args.backend = zplatform::gpu::Backend::kNull;
    wire_args.env = [](std::string_view name) -> std::optional<std::string> {
      if (name == "ZANTREL_WIRE_PIPES") return "0";
      return std::nullopt;
    };
    std::unique_ptr<wire::Wire> made_wire = wire::Wire::New(std::move(wire_args));
    const wire::WireLayout& layout = made_wire->layout();
    hud_->SetRegionRules({layout.ring_start(), layout.ring_end(), {wire::kHSnapAck, wire::kHReplyAck}});
    app_->wire = std::move(made_wire);
    app_->page_layer = hud_;
    poster_ = std::make_shared<TimedPoster>(hud_);
    app_->shared->hud = poster_;

    const std::string ready = buffer_ ? "window.buffered === true" : "window.listening === true";
    if (!Until([&] {
          DrainPageMessages(*app_);  // the hello, and the buffer's post
          return hud_->view().CurrentDocument() && Eval(ready) == true;
        })) {
      std::fprintf(stderr, "the page did not get ready\n");
      return std::nullopt;
    }
    PageRun run;
    for (int pass = 0; pass < kPasses; ++pass) {
      if (!Pass(false, run.whole_ms, run.whole_held_ms) ||
          !Pass(true, run.bare_ms, run.bare_held_ms)) {
        std::fprintf(stderr, "a pass did not finish\n");
        return std::nullopt;
      }
    }
    app_->wire.reset();
    return run;
  }

 private:
  // Checks `done` after every wake of the layer or the wire until it holds; false after the
  // fixture's patience (a guard against a hang).
  template <typename Done>
  bool Until(Done done) {
    const auto give_up = Clock::now() + zbr::testing::kPatience;
    while (!done()) {
      if (Clock::now() > give_up) return false;
      pollfd p{wake_.fd(), POLLIN, 0};
      ::poll(&p, 1, 100);
      wake_.Drain();
    }
    return true;
  }

  nlohmann::json Eval(const std::string& expression) {
    auto text = hud_->view().CallProtocol(
        "Runtime.evaluate", nlohmann::json{{"expression", expression}, {"returnByValue", true}}.dump(),
        nullptr);
    if (!text.ok()) return nullptr;
    return nlohmann::json::parse(*text)["result"].value("value", nlohmann::json());
  }

  // One pass of the warm-up and the rounds; the trips after the warm-up go to `out`.
  bool Pass(bool bare, std::vector<double>& out, std::vector<double>& held_out) {
    const int trips = kWarmup + kRounds;
    std::vector<Clock::time_point> bare_answers;
    std::vector<double> bare_held;
    std::vector<Clock::time_point>& answers = bare ? bare_answers : poster_->answers;
    std::vector<double>& held = bare ? bare_held : poster_->held_ms;
    answers.clear();
    held.clear();
    zbr::WebView& view = hud_->view();
    if (bare) {
      view.SetEvents({.message = [&](const zbr::WebMessage& m) {
                        answers.push_back(Clock::now());
                        // Messages of the protocol pipe carry no arrival of their own.
                        if (m.arrival != Clock::time_point{}) held.push_back(Ms(answers.back() - m.arrival));
                        view.PostJson(R"({"t":"pong","k":0})", std::nullopt);
                      },
                      .log = [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }});
    }
    hud_->PostJson(R"({"t":"go","n":)" + std::to_string(trips) + "}");
    const bool finished = Until([&] {
      if (bare) {
        hud_->RunQueuedEvents();
      } else {
        DrainPageMessages(*app_);
      }
      return answers.size() >= static_cast<size_t>(trips);
    });
    if (bare) hud_->ListenToView();
    if (!finished) return false;
    for (size_t i = kWarmup + 1; i < answers.size(); ++i) out.push_back(Ms(answers[i] - answers[i - 1]));
    if (held.size() > kWarmup + 1) held_out.insert(held_out.end(), held.begin() + kWarmup + 1, held.end());
    return true;
  }

  bool buffer_;
  zplatform::wait::WakeEvent wake_;
  zbr::testing::TempFolder site_, data_;
  std::shared_ptr<Hud> hud_;
  std::unique_ptr<App> app_;
  std::shared_ptr<TimedPoster> poster_;
};

}  // namespace
}  // namespace zantrel_host

int main() {
  struct Kind {
    bool buffer;
    const char* name;
    const char* expected;
  };
  const Kind kinds[] = {{false, "without a buffer (protocol pipe)", "0.56-0.86"},
                        {true, "with a buffer (transport socket)", "0.15-0.25"}};
  int status = 0;
  for (const Kind& kind : kinds) {
    zantrel_host::Bench bench(kind.buffer);
    const std::optional<zantrel_host::PageRun> run = bench.Run();
    if (!run) {
      status = 1;
      continue;
    }
    const double whole = zantrel_host::MedianMs(run->whole_ms);
    const double bare = zantrel_host::MedianMs(run->bare_ms);
    std::printf("ping -> pong %s, %zu trips each:\n", kind.name, run->whole_ms.size());
    std::printf("  through the Hud and the drain: median %.3f ms\n", whole);
    std::printf("  bare layer:                    median %.3f ms (browser layer measured: %s ms)\n",
                bare, kind.expected);
    std::printf("  ratio %.2fx (aim: at most 1.25x)\n", bare > 0 ? whole / bare : 0.0);
    // Where the layer stamps a message on arrival (the transport's reader thread), the host's
    // own share of a trip: the wake of the main thread and the handling until the answer.
    if (!run->bare_held_ms.empty()) {
      std::printf("  the host's share (arrival to answer): median %.3f ms through the drain, %.3f ms"
                  " bare\n",
                  zantrel_host::MedianMs(run->whole_held_ms),
                  zantrel_host::MedianMs(run->bare_held_ms));
    }
  }
  return status;
}
