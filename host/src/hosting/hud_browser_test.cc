// The page layer over a real headless Chromium: the origin gate of messages and posts, the init
// script's reach, navigations and new windows leaving the page, a killed renderer, the keyboard,
// and a click from the game window's events reaching the page's DOM. Each test starts the
// layer's own browser on a fresh data folder.
#include "host/src/hosting/hud.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "host/src/hosting/init_script.h"
#include "host/src/hosting/messages.h"
#include "host/src/window/pump_fakes.h"
#include "host/src/window/window_events.h"
#include "platform/browser/testing/browser_fixture.h"
#include "platform/browser/testing/loopback_server.h"
#include "platform/wait/wake_event.h"

namespace zantrel_host {
namespace {

namespace zbr = zplatform::browser;
using zbr::testing::HttpAnswer;
using zbr::testing::LoopbackServer;
using zbr::testing::TempFolder;
using Json = nlohmann::ordered_json;

class RecordingOpener final : public LinkOpener {
 public:
  void Open(std::string_view address) override { opened.emplace_back(address); }
  std::vector<std::string> opened;
};

// One layer with its browser, the lines it logged and the addresses it handed on.
struct Layer {
  Layer() : wake(std::move(zplatform::wait::WakeEvent::Create()).value()) {}

  zb::Status Open(PageAddress page, std::optional<std::string> init_script = std::nullopt) {
    HudArgs args;
    args.page = std::move(page);
    args.user_data_folder = data.path();
    args.width = 800;
    args.height = 600;
    args.init_script = std::move(init_script);
    args.product = product;
    args.wake = [this] { wake.Signal(); };
    args.env = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
    args.opener = opener;
    args.in_front = [this] { return in_front; };
    args.log = [this](std::string_view line) { lines.emplace_back(line); };
    args.frame = frame;
    auto made = Hud::New(std::move(args));
    if (!made.ok()) return std::move(made).error();
    hud = std::move(made).value();
    return zb::Ok();
  }

  // Runs the layer's events until `done` holds; false after a generous bound (a guard against a
  // hang, not a timing assertion).
  bool RunUntil(const std::function<bool()>& done) {
    const auto give_up = std::chrono::steady_clock::now() + zbr::testing::kPatience;
    while (std::chrono::steady_clock::now() < give_up) {
      hud->RunQueuedEvents();
      if (done()) return true;
      pollfd p{wake.fd(), POLLIN, 0};
      ::poll(&p, 1, 100);
      wake.Drain();
    }
    return false;
  }

  // The page's queued messages so far, parsed.
  std::vector<Json> Messages() {
    for (LayerMessage& m : hud->TakeMessages()) {
      EXPECT_GT(m.arrival_qpc, 0);
      EXPECT_LE(m.arrival_qpc, zplatform::QpcNow());
      taken.push_back(Json::parse(m.json));
    }
    return taken;
  }
  bool Received(const Json& wanted) {
    for (const Json& m : Messages()) {
      if (m == wanted) return true;
    }
    return false;
  }
  zb::Result<Json> Eval(const std::string& expression) {
    TRY_ASSIGN(std::string text,
               hud->view().CallProtocol("Runtime.evaluate",
                                        Json{{"expression", expression}, {"returnByValue", true},
                                             {"awaitPromise", true}}
                                            .dump(),
                                        nullptr));
    return Json::parse(text)["result"].value("value", Json());
  }
  bool Logged(const std::string& line) const {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }

  TempFolder data;
  TempFolder site;
  zplatform::wait::WakeEvent wake;
  std::shared_ptr<RecordingOpener> opener = std::make_shared<RecordingOpener>();
  bool in_front = true;
  // Where the page's frames go; none: the layer captures nothing.
  std::function<void(const zbr::Frame&)> frame;
  bool product = false;
  std::vector<std::string> lines;
  std::vector<Json> taken;
  std::shared_ptr<Hud> hud;
};

constexpr char kOrigin[] = "https://game.zantrel.invalid";

// Posts what it gets back, so a test sees which posts reached the document.
constexpr char kEcho[] =
    "<script>chrome.webview.addEventListener('message', e => "
    "chrome.webview.postMessage({echo: e.data}));</script>";

TEST(HudTest, OnlyTheAllowedTopDocumentGetsTheScriptAndIsHeard) {
  Layer layer;
  // A file name the address must encode, a file beside it, and a frame of the same origin.
  layer.site.Write("a #b%c.html", std::string(kEcho) + R"html(<script>
    fetch('data.json').then(r => r.json()).then(d => chrome.webview.postMessage({data: d.v}));
  </script><iframe id="f" src="frame.html"
    onload="chrome.webview.postMessage({frameGate: this.contentWindow.__gated === undefined})">
  </iframe>)html");
  layer.site.Write("data.json", R"({"v": 7})");
  layer.site.Write("frame.html", "<script>chrome.webview.postMessage({from: 'frame'});</script>");
  InitScriptParts parts;
  parts.allowed_origin = kOrigin;
  parts.bridge_script = "globalThis.__gated = 1; chrome.webview.postMessage({gated: location.pathname});";
  auto script = AssembleInitScript(parts);
  ASSERT_TRUE(script.ok());
  ASSERT_TRUE(layer.Open(LocalPage{layer.site.path(), "a%20%23b%25c.html?q=1"}, *script).ok());
  EXPECT_EQ(layer.hud->allowed_origin(), kOrigin);

  ASSERT_TRUE(layer.RunUntil([&] { return layer.Received({{"frameGate", true}}); }));
  ASSERT_TRUE(layer.RunUntil([&] { return layer.Received({{"data", 7}}); }));
  EXPECT_TRUE(layer.Received({{"gated", "/a%20%23b%25c.html"}}));
  // The host's post reaches the page; the frame was never heard.
  ASSERT_TRUE(layer.hud->PostJson(R"({"x":1})"));
  ASSERT_TRUE(layer.RunUntil([&] { return layer.Received({{"echo", {{"x", 1}}}}); }));
  for (const Json& m : layer.Messages()) EXPECT_FALSE(m.contains("from")) << m.dump();
  EXPECT_GT(layer.hud->LastMessageQpc(), 0);

  // about:blank is left alone (it cannot be stopped) but never heard, and posts answer false.
  ASSERT_TRUE(layer.Eval("location.href = 'about:blank'; 1").ok());
  ASSERT_TRUE(layer.RunUntil([&] { return layer.hud->view().Source() == "about:blank"; }));
  EXPECT_FALSE(layer.hud->PostJson(R"({"x":2})"));
  ASSERT_TRUE(layer.Eval("window.chrome && chrome.webview && chrome.webview.postMessage({blank: true}); 1").ok());
  // Back on the page: heard again, and posting again.
  layer.hud->view().Navigate(std::string(kOrigin) + "/a%20%23b%25c.html");
  // A post before the document's own script listens is lost, as in any page: wait for the
  // document's second data message, sent after its listener is in place.
  const auto data_messages = [&] {
    size_t count = 0;
    for (const Json& m : layer.Messages()) count += m == Json({{"data", 7}}) ? 1 : 0;
    return count;
  };
  ASSERT_TRUE(layer.RunUntil([&] { return data_messages() >= 2; }));
  ASSERT_TRUE(layer.hud->PostJson(R"({"x":3})"));
  ASSERT_TRUE(layer.RunUntil([&] { return layer.Received({{"echo", {{"x", 3}}}}); }));
  for (const Json& m : layer.Messages()) {
    EXPECT_FALSE(m.contains("blank")) << m.dump();
    EXPECT_NE(m, Json({{"echo", {{"x", 2}}}}));
  }
}

TEST(HudTest, AnErrorPageIsOffTheOrigin) {
  Layer layer;
  auto server = std::make_unique<LoopbackServer>();
  server->Add("/game/index.html", HttpAnswer{200, "text/html", kEcho, {}});
  server->Add("/other.html", HttpAnswer{200, "text/html",
                                        "<script>chrome.webview.postMessage({other: 1});</script>", {}});
  const std::string origin = server->Origin();
  ASSERT_TRUE(layer.Open(RemotePage{origin + "/game/index.html"}).ok());
  EXPECT_EQ(layer.hud->allowed_origin(), origin);
  ASSERT_TRUE(layer.RunUntil([&] { return layer.hud->PostJson(R"({"up":1})"); }));
  ASSERT_TRUE(layer.RunUntil([&] { return layer.Received({{"echo", {{"up", 1}}}}); }));
  // Another path of the origin is the page's too.
  ASSERT_TRUE(layer.Eval("location.href = '/other.html'; 1").ok());
  ASSERT_TRUE(layer.RunUntil([&] { return layer.Received({{"other", 1}}); }));

  // The server goes: the reload ends on the browser's error page, where nothing is posted.
  server.reset();
  layer.hud->Reload();
  ASSERT_TRUE(layer.RunUntil([&] { return !layer.hud->OnAllowedOrigin(); }))
      << layer.hud->view().Source();
  EXPECT_FALSE(layer.hud->PostJson(R"({"up":2})"));
}

TEST(HudTest, NavigationsAndWindowsElsewhereGoToTheLinkPolicy) {
  Layer layer;
  layer.site.Write("index.html", "<script>window.kept = 42;</script>");
  layer.site.Write("own.html", "<p>own</p>");
  ASSERT_TRUE(layer.Open(LocalPage{layer.site.path(), "index.html"}).ok());
  ASSERT_TRUE(layer.RunUntil([&] {
    auto kept = layer.Eval("window.kept");
    return kept.ok() && *kept == 42;
  }));
  const std::string long_path(150, 'p');
  struct Case {
    std::string script;
    std::string address;
    std::string line;
  } cases[] = {
      // The browser's request carries no fragment.
      {"location.href = 'https://elsewhere.example/a?token=secret#frag'",
       "https://elsewhere.example/a?token=secret",
       msg::NavigationBlocked(kOrigin, "https://elsewhere.example/a")},
      {"location.href = 'https://elsewhere.example/" + long_path + "'",
       "https://elsewhere.example/" + long_path,
       msg::NavigationBlocked(kOrigin, ("https://elsewhere.example/" + long_path).substr(0, 120))},
      // Every new window leaves, one of the page's own origin too.
      {"window.open('https://elsewhere.example/w?x=1')", "https://elsewhere.example/w?x=1",
       msg::NewWindowBlocked("https://elsewhere.example/w")},
      {"window.open('/own.html')", std::string(kOrigin) + "/own.html",
       msg::NewWindowBlocked(std::string(kOrigin) + "/own.html")},
  };
  for (const Case& c : cases) {
    const size_t opened = layer.opener->opened.size();
    ASSERT_TRUE(layer.Eval(c.script + "; 1").ok()) << c.script;
    ASSERT_TRUE(layer.RunUntil([&] { return layer.opener->opened.size() > opened; })) << c.script;
    EXPECT_EQ(layer.opener->opened.back(), c.address);
    EXPECT_TRUE(layer.Logged(c.line)) << c.line;
  }
  // The page stayed where it was, with its state.
  EXPECT_EQ(layer.hud->view().Source(), std::string(kOrigin) + "/index.html");
  EXPECT_EQ(layer.Eval("window.kept").value(), 42);
  EXPECT_TRUE(layer.hud->OnAllowedOrigin());
}

TEST(HudTest, AKilledRendererIsQueuedAndTheReloadedPageSpeaksAgain) {
  Layer layer;
  layer.site.Write("index.html", "<script>chrome.webview.postMessage({hello: performance.timeOrigin});</script>");
  ASSERT_TRUE(layer.Open(LocalPage{layer.site.path(), "index.html"}).ok());
  ASSERT_TRUE(layer.RunUntil([&] { return layer.Messages().size() == 1; }));
  // The browser may keep a spare renderer beside the page's: every one goes.
  int killed = 0;
  for (const LayerProcess& p : layer.hud->Processes()) {
    if (p.kind == "wv-renderer" && ::kill(p.pid, SIGKILL) == 0) ++killed;
  }
  ASSERT_GT(killed, 0);
  std::vector<std::string> events;
  ASSERT_TRUE(layer.RunUntil([&] {
    for (auto& e : layer.hud->TakeHostEvents()) events.push_back(std::move(e));
    return !events.empty();
  }));
  ASSERT_EQ(events.size(), 1u);
  const Json failure = Json::parse(events[0]);
  EXPECT_EQ(failure["type"], "process-failed");
  EXPECT_EQ(failure["kind"], 1);
  EXPECT_EQ(failure["module"], "");
  EXPECT_TRUE(layer.Logged(msg::ProcessFailedLine(events[0])));
  layer.hud->Reload();
  ASSERT_TRUE(layer.RunUntil([&] { return layer.Messages().size() == 2; }));
  EXPECT_NE(layer.taken[0], layer.taken[1]);
}

TEST(HudTest, TheKeyboardMovesOnlyWhileTheWindowIsInFront) {
  ::setenv("ZANTREL_INPUT_LOG", "", 1);
  Layer layer;
  layer.site.Write("index.html", "<p>x</p>");
  ASSERT_TRUE(layer.Open(LocalPage{layer.site.path(), "index.html"}).ok());
  layer.in_front = false;
  layer.hud->RequestKeyboard(true);
  EXPECT_FALSE(layer.hud->keyboard_current());
  EXPECT_TRUE(layer.lines.empty());
  layer.in_front = true;
  layer.hud->SyncFocus();
  EXPECT_TRUE(layer.hud->keyboard_current());
  layer.hud->WantGameFocus();
  EXPECT_FALSE(layer.hud->keyboard_current());
  // Shown again, the page that wants the keyboard takes it back.
  layer.hud->RequestKeyboard(true);
  layer.hud->SetVisible(false);
  layer.hud->SetVisible(true);
  EXPECT_TRUE(layer.hud->keyboard_current());
  EXPECT_EQ(layer.lines, (std::vector<std::string>{msg::KeyboardLine(true), msg::KeyboardLine(false),
                                                   msg::KeyboardLine(true), msg::KeyboardLine(true)}));
  ::unsetenv("ZANTREL_INPUT_LOG");
}

// The game window's events, as the loop dispatches them, reach the page through the layer.
class HudClickTest : public testing::AppFixture {};

TEST_F(HudClickTest, AClickInsideARectangleReachesThePageAtThatPoint) {
  Layer layer;
  layer.site.Write("index.html", R"(<body style="margin:0;height:100vh"><script>
    addEventListener('mousedown', e => chrome.webview.postMessage({down: [e.clientX, e.clientY]}));
    chrome.webview.postMessage({ready: true});
  </script></body>)");
  ASSERT_TRUE(layer.Open(LocalPage{layer.site.path(), "index.html"}).ok());
  ASSERT_TRUE(layer.RunUntil([&] { return layer.Received({{"ready", true}}); }));
  App& app = MakeApp();
  zplatform::window::FakeWindow& window = OpenWindow();
  app.page_layer = layer.hud;
  layer.hud->SetRects({zb::Rect{10, 10, 100, 50}});
  auto click = [&](double x, double y) {
    DispatchAppEvent(app, zplatform::window::CursorMoved{window.id(), x, y});
    DispatchAppEvent(app, zplatform::window::MouseInput{window.id(), zplatform::window::MouseButton::kLeft, true});
    DispatchAppEvent(app, zplatform::window::MouseInput{window.id(), zplatform::window::MouseButton::kLeft, false});
  };
  click(200, 200);  // outside: the game's
  click(50, 30);
  ASSERT_TRUE(layer.RunUntil([&] {
    for (const Json& m : layer.Messages()) {
      if (m.contains("down")) return true;
    }
    return false;
  }));
  // A marker after both clicks: once it is back, nothing else is on its way.
  ASSERT_TRUE(layer.Eval("chrome.webview.postMessage({marker: 1}); 1").ok());
  ASSERT_TRUE(layer.RunUntil([&] { return layer.Received({{"marker", 1}}); }));
  std::vector<Json> downs;
  for (const Json& m : layer.Messages()) {
    if (m.contains("down")) downs.push_back(m["down"]);
  }
  EXPECT_EQ(downs, (std::vector<Json>{Json::array({50, 30})}));
  // The outside click went to the game as its own event.
  ASSERT_FALSE(app.shared->events.empty());
  app.page_layer.reset();
}

TEST(HudTest, ThePageIsCapturedOnlyWhileTheLayerIsShown) {
  Layer layer;
  // A page that repaints at every animation frame and counts them.
  layer.site.Write("index.html", R"html(<p id="n">0</p><script>
    globalThis.painted = 0;
    (function paint() {
      document.getElementById('n').textContent = ++globalThis.painted;
      requestAnimationFrame(paint);
    })();
    globalThis.afterFrames = k => new Promise(done => {
      const until = globalThis.painted + k;
      (function wait() { globalThis.painted >= until ? done(true) : requestAnimationFrame(wait); })();
    });
  </script>)html");
  int frames = 0;
  zbr::Frame last;
  layer.frame = [&](const zbr::Frame& f) {
    ++frames;
    last = f;
  };
  ASSERT_TRUE(layer.Open(LocalPage{layer.site.path(), "index.html"}).ok());
  ASSERT_TRUE(layer.RunUntil([&] { return frames >= 3; }));
  // The view's size in CSS pixels at scale 1: the client area.
  EXPECT_EQ(last.width, 800u);
  EXPECT_EQ(last.height, 600u);
  EXPECT_EQ(last.rgba.size(), size_t{800} * 600 * 4);

  // Hidden (a minimised window): the page keeps painting, nothing is captured.
  layer.hud->SetVisible(false);
  const int hidden_at = frames;
  ASSERT_EQ(layer.Eval("afterFrames(30)").value(), Json(true));
  layer.hud->RunQueuedEvents();
  EXPECT_EQ(frames, hidden_at);

  // Shown again: frames come again.
  layer.hud->SetVisible(true);
  ASSERT_TRUE(layer.RunUntil([&] { return frames > hidden_at; }));
}

// Keys from the game window's events while the page holds the keyboard: Ctrl+R, F5, then X as
// the marker that everything before it was handled.
class HudKeysTest : public testing::AppFixture {
 protected:
  // The page reports each load and each key it gets.
  void Open(Layer& layer) {
    layer.site.Write("index.html", R"(<script>
      addEventListener('keydown', e => chrome.webview.postMessage({code: e.code, ctrl: e.ctrlKey}));
      chrome.webview.postMessage({loaded: true});
    </script>)");
    ASSERT_TRUE(layer.Open(LocalPage{layer.site.path(), "index.html"}).ok());
    ASSERT_TRUE(layer.RunUntil([&] { return layer.Received({{"loaded", true}}); }));
    App& app = MakeApp();
    zplatform::window::FakeWindow& window = OpenWindow();
    app.page_layer = layer.hud;
    layer.hud->RequestKeyboard(true);
    ASSERT_TRUE(layer.hud->keyboard_current());
    namespace zw = zplatform::window;
    constexpr int32_t kNamed = 1 << 30;
    const zw::Key keys[] = {
        {window.id(), true, false, 224, kNamed | 224, zw::kModCtrl, ""},
        {window.id(), true, false, 21, 'r', zw::kModCtrl, ""},
        {window.id(), false, false, 21, 'r', zw::kModCtrl, ""},
        {window.id(), false, false, 224, kNamed | 224, 0, ""},
        {window.id(), true, false, 62, kNamed | 62, 0, ""},
        {window.id(), false, false, 62, kNamed | 62, 0, ""},
        {window.id(), true, false, 27, 'x', 0, "x"},
        {window.id(), false, false, 27, 'x', 0, ""},
    };
    for (const zw::Key& key : keys) DispatchAppEvent(app, key);
  }
  static size_t Loads(Layer& layer) {
    size_t loads = 0;
    for (const Json& m : layer.Messages()) loads += m.contains("loaded");
    return loads;
  }
};

TEST_F(HudKeysTest, InProductRunsTheReloadKeysNeverReachThePage) {
  Layer layer;
  layer.product = true;
  Open(layer);
  ASSERT_TRUE(layer.RunUntil([&] { return layer.Received({{"code", "KeyX"}, {"ctrl", false}}); }));
  EXPECT_TRUE(layer.Received({{"code", "ControlLeft"}, {"ctrl", true}}));
  for (const Json& m : layer.Messages()) {
    EXPECT_NE(m.value("code", ""), "KeyR") << m.dump();
    EXPECT_NE(m.value("code", ""), "F5") << m.dump();
  }
  EXPECT_EQ(Loads(layer), 1u);
  EXPECT_EQ(layer.Eval("document.readyState").value(), "complete");
}

TEST_F(HudKeysTest, OutsideProductRunsTheBrowsersReloadKeysReloadThePage) {
  Layer layer;
  Open(layer);
  ASSERT_TRUE(layer.RunUntil([&] { return Loads(layer) >= 2; }));
}

}  // namespace
}  // namespace zantrel_host
