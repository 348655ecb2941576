// The launcher page's protocol on a real headless browser view: loopback launcher pages, a
// refused connection for the offline page. One browser for the file.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "host/src/hosting/messages.h"
#include "launcher/src/window/launcher_protocol.h"
#include "launcher/src/window/launcher_scripts.h"
#include "launcher/src/window/messages.h"
#include "platform/browser/testing/browser_fixture.h"
#include "platform/browser/testing/loopback_server.h"

namespace launcher {
namespace {

using zplatform::browser::Json;
using zplatform::browser::NavigationCompleted;
using zplatform::browser::WebErrorStatus;
using zplatform::browser::testing::BrowserFixture;
using zplatform::browser::testing::HttpAnswer;
using zplatform::browser::testing::LoopbackServer;

// Keeps the addresses handed to the system browser, in order, instead of opening them.
class RecordingOpener final : public zantrel_host::LinkOpener {
 public:
  void Open(std::string_view address) override { opened.emplace_back(address); }
  std::vector<std::string> opened;
};

// Reports one fixed state, so whatever the page shows beyond it was added on the way there.
class ReadyUpdates final : public UpdateFeed {
 public:
  nlohmann::ordered_json Message() override { return {{"state", "ready"}}; }
  bool Recheck() override { return true; }
};

class TitleWindow final : public LauncherWindowControl {
 public:
  void SetTitle(std::string_view title) override { titles.emplace_back(title); }
  void Minimize() override {}
  void StartMove() override {}
  std::vector<std::string> titles;
};

// A loopback port nothing listens on: bound, then closed.
int RefusingPort() {
  // The zeroed address leaves the port at 0, which lets the system pick a free one; getsockname
  // then reads back which. Since listen is never called, a connection to it is refused.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

// The browser is shared by the suite, while each test has its own server, recorders and view. The
// view's services point at the recorders, so the view must go before they do.
class LauncherPageTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    fixture_ = new BrowserFixture();
    const auto status = fixture_->Start();
    ASSERT_TRUE(status.ok()) << status.error().Text();
  }
  static void TearDownTestSuite() {
    delete fixture_;
    fixture_ = nullptr;
  }
  void SetUp() override {
    // Stops each test here when the suite's set-up left no fixture.
    ASSERT_NE(fixture_, nullptr);
    // The frame comes from the same origin as the page, so the page's script can look inside it
    // and check what it was given.
    server_.Add("/game/launcher/",
                HttpAnswer{200, "text/html; charset=utf-8",
                           "<title>Launcher</title><iframe src='/game/frame'></iframe>", {}});
    server_.Add("/game/frame", HttpAnswer{200, "text/html; charset=utf-8", "<p>frame</p>", {}});
  }
  // Releases the view while the recorders, the server and the shared browser still exist.
  void TearDown() override { view_.reset(); }

  // The launcher's set-up on a fresh browser view, then the first navigation to `url`.
  void Start(const std::string& url, const std::string& origin, bool boot = false) {
    LauncherSettings settings;
    settings.url = url;
    settings.allowed_origin = origin;
    settings.logs_folder = "/tmp";
    settings.version = "1.4.0+abc";
    settings.start = zplatform::SystemClock().Now();
    settings.boot = boot;
    LauncherServices services;
    // Every environment lookup comes back empty, so the variables of the machine running the tests
    // have no say.
    services.env = [](std::string_view) { return std::nullopt; };
    services.opener = &opener_;
    services.updates = &updates_;
    services.log = [this](std::string_view line) { log_.emplace_back(line); };
    // Assigning here drops the view of an earlier Start in the same test, so the new one begins
    // with no recorded outcome.
    view_ = std::make_shared<LauncherView>(settings, services);
    auto web_view = fixture_->browser().CreateView(&fixture_->pump());
    ASSERT_TRUE(web_view.ok()) << web_view.error().Text();
    view_->webview = std::move(web_view).value();
    view_->window = &window_;
    auto events = LauncherEvents(view_);
    // The launcher's own handler is copied before the slot is overwritten; the wrapper notes the
    // completion and then forwards it, so the launcher still reacts to it.
    const auto completed = events.navigation_completed;
    events.navigation_completed = [this, completed](const NavigationCompleted& done) {
      completions_.push_back(done);
      completed(done);
    };
    view_->webview->SetEvents(std::move(events));
    // The script has to be registered before the navigation below, or the first document would
    // load without it.
    const auto added = view_->webview->AddScriptOnDocumentCreated(
        launcher_init_script(origin, "1.4.0+abc", true, false, boot), &fixture_->pump());
    ASSERT_TRUE(added.ok()) << added.error().Text();
    view_->webview->Navigate(url);
  }
  void StartOnServer() { Start(server_.Origin() + "/game/launcher/", server_.Origin()); }
  // The offline page of a launcher whose server refuses the connection, its document up.
  void StartOffline(bool boot = false) {
    const std::string origin = "http://127.0.0.1:" + std::to_string(RefusingPort());
    Start(origin + "/game/launcher/", origin, boot);
    ASSERT_TRUE(Run([&] { return OfflineDocumentUp(); }));
  }
  bool OfflineDocumentUp() {
    // The cheap checks come first, and the address check keeps the script from being judged on a
    // previous document. While the document loads, the expression yields false, which is not a
    // number; once complete it yields the button count, which is.
    return view_->offline_shown && !view_->offline_address.empty() &&
           view_->webview->Source() == view_->offline_address &&
           Eval("document.readyState === 'complete' && document.querySelectorAll('button').length")
                   .is_number();
  }
  // Matches whole lines; lines with a varying tail are counted by prefix in the tests instead.
  size_t Count(const std::string& line) const { return std::count(log_.begin(), log_.end(), line); }

  bool Run(const std::function<bool()>& done) { return fixture_->RunUntil(done); }
  Json Eval(const std::string& expression) {
    auto value = fixture_->Eval(*view_->webview, expression);
    // A failed evaluation becomes an empty value, so a polled check can simply be tried again.
    return value.ok() ? *value : Json();
  }
  std::optional<LaunchOutcome> Outcome() {
    // EXPECT and not ASSERT, because ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(Run([&] { return view_->outcome.recorded(); }));
    auto taken = view_->outcome.Take();
    // An outcome that is an error comes back as nothing, which equals no expected choice and so
    // fails the comparison in the test.
    if (!taken.ok()) return std::nullopt;
    return std::move(taken).value();
  }

  static inline BrowserFixture* fixture_ = nullptr;
  LoopbackServer server_;
  RecordingOpener opener_;
  ReadyUpdates updates_;
  TitleWindow window_;
  std::vector<std::string> log_;
  std::vector<NavigationCompleted> completions_;
  std::shared_ptr<LauncherView> view_;
};

TEST_F(LauncherPageTest, HostLauncherOnlyAtTheTopOfTheAllowedOrigin) {
  StartOnServer();
  ASSERT_TRUE(Run([&] { return view_->page_ready; }));
  EXPECT_EQ(Eval("typeof window.host.launcher.play"), "function");
  EXPECT_EQ(Eval("[host.launcher.version, host.launcher.fullscreen, host.launcher.nc, host.launcher.boot]"),
            Json::parse(R"(["1.4.0+abc", true, false, false])"));
  // The frame loads on its own schedule. The path check matters because the blank document a frame
  // starts with can already count as complete.
  ASSERT_TRUE(Run([&] {
    return Eval("frames.length === 1 && frames[0].document.readyState === 'complete' && "
                "frames[0].location.pathname === '/game/frame'") == true;
  }));
  EXPECT_EQ(Eval("typeof frames[0].host"), "undefined");
  // The update state the page sees: "checking" until the first tick posts the host's.
  EXPECT_EQ(Eval("host.launcher.update()"), Json::parse(R"({"state":"checking"})"));
  // The test runs no launcher timer, so it makes the tick itself. The posted state reaches the
  // page asynchronously, hence the wait that follows.
  launcher_update_tick(*view_);
  ASSERT_TRUE(Run([&] { return Eval("host.launcher.update()").value("type", "") == "update"; }));
  EXPECT_EQ(Eval("host.launcher.update()"), Json::parse(R"({"state":"ready","type":"update"})"));
  EXPECT_TRUE(std::any_of(log_.begin(), log_.end(),
                          [](const std::string& l) { return l.starts_with("[host] launcher: page loaded at "); }));
}

// Without a mode the saved one applies, here fullscreen. The safe flag is not taken from just any
// truthy value: the string '1' leaves it off, the number 1 turns it on.
TEST_F(LauncherPageTest, PlayFromThePageEndsWithItsChoice) {
  struct Case {
    const char* call;
    Play play;
  };
  const Case cases[] = {
      {"host.launcher.play()", Play{true, false}},
      {"host.launcher.play({mode: 'win', safe: '1'})", Play{false, false}},
      {"host.launcher.play({mode: 'full', safe: 1})", Play{true, true}},
  };
  for (const auto& c : cases) {
    StartOnServer();
    ASSERT_TRUE(Run([&] { return view_->page_ready; }));
    // The trailing 1 makes the evaluation end in a plain number, whatever the call itself returns.
    Eval(std::string(c.call) + "; 1");
    EXPECT_EQ(Outcome(), LaunchOutcome(c.play)) << c.call;
  }
}

TEST_F(LauncherPageTest, LinksAndTitle) {
  StartOnServer();
  ASSERT_TRUE(Run([&] { return view_->page_ready; }));
  ASSERT_TRUE(Run([&] { return !window_.titles.empty(); }));
  EXPECT_EQ(window_.titles.back(), "Launcher");
  Eval("document.title = 'Quillane News'; 1");
  ASSERT_TRUE(Run([&] { return window_.titles.back() == "Quillane News"; }));

  Eval("host.launcher.openExternal('mailto:support@example.com'); "
       "host.launcher.openExternal('https://shop.example/item'); 1");
  // The mail link was sent first, so by the time the second link has arrived it has been dealt
  // with; a list of exactly one address shows that it was dropped.
  ASSERT_TRUE(Run([&] { return !opener_.opened.empty(); }));
  EXPECT_EQ(opener_.opened, (std::vector<std::string>{"https://shop.example/item"}));
  EXPECT_EQ(Count(zantrel_host::msg::LinkDropped("mailto:support@example.com")), 1u);

  // A new window opens nowhere but in the system browser.
  Eval("window.open('https://shop.example/popup'); 1");
  ASSERT_TRUE(Run([&] { return opener_.opened.size() == 2; }));
  EXPECT_EQ(opener_.opened.back(), "https://shop.example/popup");

  // The page taking itself elsewhere: cancelled, handed to the link policy, no offline page.
  const std::string elsewhere = "http://localhost:" + std::to_string(server_.port()) + "/game/frame";
  // Taken before the navigation, so that the wait below needs a new completion and is not
  // satisfied by the first load's.
  const size_t completed = completions_.size();
  Eval("location.href = '" + elsewhere + "'; 1");
  // Waits for both the opened link and the completion, so the test does not depend on which comes
  // first.
  ASSERT_TRUE(Run([&] { return opener_.opened.size() == 3 && completions_.size() > completed; }));
  EXPECT_EQ(opener_.opened.back(), elsewhere);
  // The blocked navigation still completes, as cancelled. That must not be treated as a failed
  // load, or the offline page would replace a working launcher page.
  EXPECT_EQ(completions_.back().status, WebErrorStatus::kOperationCanceled);
  EXPECT_EQ(Count(msg::NavigationBlocked(server_.Origin(), elsewhere)), 1u);
  EXPECT_FALSE(view_->offline_shown);
  EXPECT_EQ(Eval("location.pathname"), "/game/launcher/");
}

TEST_F(LauncherPageTest, RefusedConnectionShowsTheOfflinePageAndRetryTriesAgain) {
  StartOffline();
  EXPECT_EQ(Eval("[...document.querySelectorAll('button')].map(b => b.textContent)"),
            Json::parse(R"(["Retry","Play","Quit"])"));
  EXPECT_EQ(Eval("typeof window.host"), "undefined");
  const std::string first = view_->offline_address;
  ASSERT_EQ(std::count_if(log_.begin(), log_.end(),
                          [](const std::string& l) { return l.starts_with("[host] launcher: page failed (web error "); }),
            1);

  Eval("document.querySelectorAll('button')[0].click(); 1");  // Retry
  // Both conditions are needed: right after the click the first offline document may still be up,
  // and the second failure is logged before its own document is ready.
  ASSERT_TRUE(Run([&] {
    return std::count_if(log_.begin(), log_.end(), [](const std::string& l) {
             return l.starts_with("[host] launcher: page failed (web error ");
           }) == 2 && OfflineDocumentUp();
  }));
  // A retry that fails again leaves the launcher running.
  EXPECT_FALSE(view_->outcome.recorded());

  Eval("document.querySelectorAll('button')[2].click(); 1");  // Quit
  EXPECT_EQ(Outcome(), LaunchOutcome(Closed{}));
}

TEST_F(LauncherPageTest, OfflinePlayUsesTheSavedModeAndABootRunHasNone) {
  StartOffline();
  Eval("document.querySelectorAll('button')[1].click(); 1");
  // The saved mode is the settings' default, fullscreen, and safe mode is off.
  EXPECT_EQ(Outcome(), LaunchOutcome(Play{true, false}));

  // Starts over with a new view. A boot run has no Play button, so index 1 would be Quit here.
  StartOffline(/*boot=*/true);
  EXPECT_EQ(Eval("[...document.querySelectorAll('button')].map(b => b.textContent)"),
            Json::parse(R"(["Retry","Quit"])"));
}

TEST_F(LauncherPageTest, ADocumentTheOfflinePageMakesDoesNotSpeakForIt) {
  StartOffline();
  // A same-document frame of the offline page (about:blank) posting through its own bridge.
  Eval("const f = document.createElement('iframe'); document.body.appendChild(f); "
       "f.contentWindow.chrome && f.contentWindow.chrome.webview && "
       "f.contentWindow.chrome.webview.postMessage({op: 'close'}); 1");
  // Then the offline page's own request, which must be the first to count.
  Eval("document.querySelectorAll('button')[1].click(); 1");
  // Had the frame's close request counted, the outcome would be Closed; getting the play choice
  // shows that it was ignored.
  EXPECT_EQ(Outcome(), LaunchOutcome(Play{true, false}));
}

}  // namespace
}  // namespace launcher
