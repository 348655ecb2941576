// launcher::run with a real headless browser and loopback launcher pages, on the fake window
// kind, so the test can inject window events (from the loopback server's threads, whose routes
// the pages call) and read the window's record. Every wait has a generous bound; nothing asserts
// on timing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/src/hosting/link_opener.h"
#include "launcher/src/window/launcher_run.h"
#include "launcher/src/window/messages.h"
#include "launcher/src/window/update_feed.h"
#include "platform/browser/testing/browser_fixture.h"
#include "platform/browser/testing/loopback_server.h"
#include "platform/clock/clock.h"
#include "platform/window/fake/fake_event_loop.h"
#include "platform/window/fake/fake_window.h"

namespace launcher {
namespace {

namespace zw = zplatform::window;
namespace zbt = zplatform::browser::testing;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// A page answer, and the empty answer of a report.
zbt::HttpAnswer Html(std::string body) {
  zbt::HttpAnswer answer;
  answer.body = std::move(body);
  return answer;
}
zbt::HttpAnswer NoContent() {
  zbt::HttpAnswer answer;
  answer.status = 204;
  return answer;
}

class RecordingOpener final : public zantrel_host::LinkOpener {
 public:
  void Open(std::string_view address) override { opened.emplace_back(address); }
  std::vector<std::string> opened;
};

class ReadyFeed final : public UpdateFeed {
 public:
  nlohmann::ordered_json Message() override {
    if (on_tick) on_tick();
    return {{"state", "ready"}};
  }
  bool Recheck() override { return true; }
  std::function<void()> on_tick;  // the launcher's thread, once per timer tick
};

// The launcher page's script around the test's body; `report(text)` tells the server.
std::string Page(const std::string& body) {
  return "<!doctype html><title>start</title><body><script>\n"
         "const report = (t) => fetch('/report?' + encodeURIComponent(t));\n" +
         body + "\n</script></body>";
}

class LauncherRunTest : public ::testing::Test {
 protected:
  LauncherRunTest() {
    settings_.url = server_.Origin() + "/game/launcher/";
    settings_.allowed_origin = server_.Origin();
    settings_.user_data_folder = folder_.path() + "/webview2-data";
    settings_.logs_folder = folder_.path();
    settings_.browser_args = "--disable-features=WebGPUService";
    settings_.version = "1.2.3";
    settings_.start = zplatform::QpcNow();
    services_.env = [this](std::string_view name) -> std::optional<std::string> {
      auto it = env_.find(std::string(name));
      if (it == env_.end()) return std::nullopt;
      return it->second;
    };
    services_.opener = &opener_;
    services_.updates = &feed_;
    services_.log = [this](std::string_view line) {
      std::lock_guard lock(mu_);
      log_.emplace_back(line);
    };
    choices_.make_loop = [this]() -> zb::Result<std::unique_ptr<zw::EventLoop>> {
      auto loop = zw::FakeEventLoop::Create();
      if (!loop.ok()) return std::move(loop).error();
      loop_ = loop->get();
      return std::unique_ptr<zw::EventLoop>(std::move(loop).value());
    };
    choices_.window_made = [this](const std::shared_ptr<zw::Window>& window) {
      window_ = std::dynamic_pointer_cast<zw::FakeWindow>(window);
      window_id_ = window->id();
    };
    server_.Add("/report", [this](const zbt::HttpRequest& request) {
      std::string text = request.path.substr(request.path.find('?') + 1);
      std::lock_guard lock(mu_);
      reports_.push_back(text);
      if (close_after_reports_ > 0 && reports_.size() == close_after_reports_) Close();
      return NoContent();
    });
  }

  void ServeLauncher(const std::string& body) {
    server_.Add("/game/launcher/", Html(Page(body)));
  }
  // A close of the window, as the window manager's close button gives it; any thread.
  void Close() { loop_.load()->Inject(zw::CloseRequested{window_id_.load()}); }

  zb::Result<LaunchOutcome> Run() { return RunWithChoices(settings_, services_, choices_); }

  std::vector<std::string> Log() {
    std::lock_guard lock(mu_);
    return log_;
  }
  std::vector<std::string> Reports() {
    std::lock_guard lock(mu_);
    return reports_;
  }

  // The browser has ended with the run: another starts on the same folder.
  void ExpectFolderFree() {
    zbt::BrowserFixture fixture;
    auto started = fixture.Start("", settings_.user_data_folder.string());
    EXPECT_TRUE(started.ok()) << started.error().Text();
  }

  zbt::TempFolder folder_;
  zbt::LoopbackServer server_;
  LauncherSettings settings_;
  LauncherServices services_;
  WindowChoices choices_;
  std::map<std::string, std::string> env_;
  RecordingOpener opener_;
  ReadyFeed feed_;
  std::atomic<zw::FakeEventLoop*> loop_{nullptr};
  std::atomic<zw::WindowId> window_id_{0};
  std::shared_ptr<zw::FakeWindow> window_;
  std::mutex mu_;
  std::vector<std::string> log_;      // guarded by mu_
  std::vector<std::string> reports_;  // guarded by mu_
  size_t close_after_reports_ = 0;    // set before the run
};

TEST_F(LauncherRunTest, PlayFromThePageEndsTheRunAfterItsWindowRequests) {
  ServeLauncher(R"JS(
    document.title = "Launcher Page";
    // After the load and the title's own report: a later task.
    addEventListener("load", () => setTimeout(() => {
      const l = window.host.launcher;
      l.minimize();
      l.drag();
      l.play({ mode: "win", safe: 1 });
    }, 0));
  )JS");
  auto outcome = Run();
  ASSERT_TRUE(outcome.ok()) << outcome.error().Text();
  ASSERT_TRUE(std::holds_alternative<Play>(*outcome));
  EXPECT_EQ(std::get<Play>(*outcome), (Play{.fullscreen = false, .safe = true}));
  ASSERT_NE(window_, nullptr);
  EXPECT_EQ(window_->minimize_calls(), 1);
  EXPECT_EQ(window_->moves_started(), 1);
  EXPECT_EQ(window_->title(), "Launcher Page");
  EXPECT_TRUE(window_->undecorated());
  EXPECT_GE(window_->images_shown(), 1);
  const auto log = Log();
  EXPECT_THAT(log, Contains(msg::Starting(settings_.url, settings_.browser_args, false)));
  EXPECT_THAT(log, Contains(HasSubstr("[host] launcher: window shown at ")));
  EXPECT_THAT(log, Contains(HasSubstr("[host] launcher: page loaded at ")));
  EXPECT_THAT(log, Not(Contains(HasSubstr("DevTools protocol call failed"))));
  ExpectFolderFree();
}

TEST_F(LauncherRunTest, SetUpFailuresAndFaultsAreTheRunsErrorTexts) {
  ServeLauncher("");
  // A window the window layer refuses: nothing else is made.
  const auto make_loop = choices_.make_loop;
  choices_.make_loop = [&]() -> zb::Result<std::unique_ptr<zw::EventLoop>> {
    auto loop = make_loop();
    loop_.load()->FailNextCreate(zb::MakeError(zb::ErrorKind::kUnavailable, "no window today"));
    return loop;
  };
  auto refused = Run();
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, "CreateWindowExW: no window today");
  EXPECT_EQ(window_, nullptr);

  // No browser: the environment's error after the window was shown.
  choices_.make_loop = make_loop;
  choices_.browser_executable = folder_.path() + "/no-browser";
  auto missing = Run();
  ASSERT_FALSE(missing.ok());
  EXPECT_THAT(missing.error().message, ::testing::StartsWith("WebView2 environment: "));
  EXPECT_THAT(missing.error().message, ::testing::EndsWith("(WebView2 Runtime installed?)"));
  EXPECT_NE(window_, nullptr);

  // A fault anywhere in the run.
  choices_.make_loop = []() -> zb::Result<std::unique_ptr<zw::EventLoop>> {
    throw std::runtime_error("no loop");
  };
  auto fault = Run();
  ASSERT_FALSE(fault.ok());
  EXPECT_EQ(fault.error().message, msg::kPanic);
}

TEST_F(LauncherRunTest, ACloseDuringSetUpEndsTheRunClosedOnceSetUpIsDone) {
  ServeLauncher("report('loaded');");
  const auto made = choices_.window_made;
  choices_.window_made = [&](const std::shared_ptr<zw::Window>& window) {
    made(window);
    // Handled by the first wait of set-up, the browser's start.
    Close();
  };
  auto outcome = Run();
  ASSERT_TRUE(outcome.ok()) << outcome.error().Text();
  EXPECT_TRUE(std::holds_alternative<Closed>(*outcome));
  ExpectFolderFree();
}

TEST_F(LauncherRunTest, TheLauncherObjectIsOnlyAtTopLevelOnTheAllowedOrigin) {
  // The same server under another name is another origin.
  const std::string foreign = "http://localhost:" + std::to_string(server_.port());
  server_.Add("/frame", Html(Page("report('frame=' + typeof window.host);")));
  ServeLauncher("report('top=' + typeof window.host.launcher);"
                "const f = document.createElement('iframe'); f.src = '/frame';"
                "document.body.appendChild(f);"
                "const g = document.createElement('iframe'); g.src = '" + foreign + "/frame';"
                "document.body.appendChild(g);");
  close_after_reports_ = 3;
  auto outcome = Run();
  ASSERT_TRUE(outcome.ok()) << outcome.error().Text();
  EXPECT_TRUE(std::holds_alternative<Closed>(*outcome));
  EXPECT_THAT(Reports(), ::testing::UnorderedElementsAre("top%3Dobject", "frame%3Dundefined",
                                                         "frame%3Dundefined"));
}

TEST_F(LauncherRunTest, OpenRequestsGoToTheOpenerButAMailAddressIsDropped) {
  env_["ZANTREL_DEVTOOLS"] = "1";
  ServeLauncher(R"JS(
    const l = window.host.launcher;
    l.openExternal("mailto:someone@example.com");
    l.openExternal("https://example.com/news");
    l.close();
  )JS");
  auto outcome = Run();
  ASSERT_TRUE(outcome.ok()) << outcome.error().Text();
  EXPECT_TRUE(std::holds_alternative<Closed>(*outcome));
  EXPECT_THAT(opener_.opened, ElementsAre("https://example.com/news"));
  const auto log = Log();
  EXPECT_THAT(log, Contains(msg::kDevToolsHeadless));
  EXPECT_THAT(log, Contains(HasSubstr("mailto:someone@example.com")));
}

TEST_F(LauncherRunTest, ARefusedConnectionShowsTheOfflinePageAndRetryTriesAgain) {
  // A port nobody listens on: a server that has ended.
  std::string refused;
  {
    zbt::LoopbackServer gone;
    refused = gone.Origin();
  }
  settings_.url = refused + "/game/launcher/";
  settings_.allowed_origin = refused;
  // On every tick while the offline page is up: a click in its top-left corner (which leaves no
  // button focused and starts the focus order there), Tab to its first button (Retry) and Space.
  // A press that lands after the retry started finds no offline page to speak for.
  feed_.on_tick = [this] {
    size_t failures = 0;
    for (const std::string& line : Log()) failures += line.find("the offline page") != std::string::npos;
    if (failures >= 2) return Close();
    if (failures == 0) return;
    const zw::WindowId id = window_id_.load();
    zw::FakeEventLoop& loop = *loop_.load();
    loop.Inject(zw::CursorMoved{id, 2, 2});
    loop.Inject(zw::MouseInput{id, zw::MouseButton::kLeft, true});
    loop.Inject(zw::MouseInput{id, zw::MouseButton::kLeft, false});
    struct Press {
      int32_t scancode;
      int32_t keycode;
      const char* text;
    };
    for (const Press& p : {Press{0x2b, '\t', ""}, Press{0x2c, ' ', " "}}) {
      loop.Inject(zw::Key{id, true, false, p.scancode, p.keycode, 0, p.text});
      loop.Inject(zw::Key{id, false, false, p.scancode, p.keycode, 0, ""});
    }
  };
  auto outcome = Run();
  ASSERT_TRUE(outcome.ok()) << outcome.error().Text();
  EXPECT_TRUE(std::holds_alternative<Closed>(*outcome));
  size_t failures = 0;
  for (const std::string& line : Log()) {
    failures += line.find("the offline page") != std::string::npos;
  }
  EXPECT_EQ(failures, 2u);
}

}  // namespace
}  // namespace launcher
