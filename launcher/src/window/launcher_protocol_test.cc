/*
 * Drives the launcher's view events, page requests and update tick against a fake web view, then
 * checks what comes out: the recorded outcome, log lines, opened links, window calls and posts to
 * the page. Each test builds a Launcher, which wires a LauncherView to test doubles and installs
 * the handlers from LauncherEvents on the fake page. Tests that use Send first load the launcher
 * page or bring up the offline page, because the answer to a request depends on which document
 * sends it. Time moves by hand through a virtual clock, so delays are checked to the millisecond.
 */
#include "launcher/src/window/launcher_protocol.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/src/hosting/messages.h"
#include "launcher/src/window/launcher_scripts.h"
#include "launcher/src/window/messages.h"
#include "platform/browser/fake/fake_web_view.h"

namespace launcher {
namespace {

using zplatform::browser::FakeWebView;
using zplatform::browser::WebMessage;

constexpr char kUrl[] = "https://launcher.example/game/launcher/";
constexpr char kOrigin[] = "https://launcher.example";
// Clock ticks in one millisecond; a wait in milliseconds is multiplied by this before it goes to
// the virtual clock.
constexpr int64_t kMs = zplatform::kClockFrequency / 1000;

// Keeps each address as its own string, since the string_view handed to Open need not outlive the
// call.
class RecordingOpener final : public zantrel_host::LinkOpener {
 public:
  void Open(std::string_view address) override { opened.emplace_back(address); }
  std::vector<std::string> opened;
};

class FakeUpdates final : public UpdateFeed {
 public:
  // Hands out a copy of the current state, so a test simulates progress by assigning a new state
  // between two ticks.
  nlohmann::ordered_json Message() override { return state; }
  bool Recheck() override {
    // The throw comes before the return, so a set fault wins whatever recheck_starts says.
    if (fault) throw std::runtime_error("update state gone");
    return recheck_starts;
  }
  // ordered_json keeps fields in the order they were inserted, which lets the tests compare posts
  // as exact text.
  nlohmann::ordered_json state = {{"state", "ready"}};
  bool recheck_starts = true;
  bool fault = false;
};

class FakeWindow final : public LauncherWindowControl {
 public:
  // The argument goes into the same list as the plain calls, so one comparison checks calls,
  // titles and their order.
  void SetTitle(std::string_view title) override { calls.push_back("title " + std::string(title)); }
  void Minimize() override { calls.emplace_back("minimize"); }
  void StartMove() override { calls.emplace_back("move"); }
  std::vector<std::string> calls;
};

// The defaults describe an ordinary run with fullscreen saved; tests name just the flag that
// differs.
struct Flags {
  bool boot = false;
  bool fullscreen = true;
};

// One launcher run on a fake page: the view's events are the launcher's, the window, opener,
// update state and clock are the test's.
class Launcher {
 public:
  // The services keep raw pointers to members and lambdas that capture this, so a Launcher must
  // stay at one address while its view lives. The events are installed last, once the view has its
  // web view and window.
  explicit Launcher(Flags flags = {}) {
    LauncherSettings settings;
    settings.url = kUrl;
    settings.allowed_origin = kOrigin;
    settings.logs_folder = "/data/quillane";
    settings.version = "1.4.0+abc";
    // Load times in the log count from this moment, so advancing the clock before the first load
    // shows up in that line.
    settings.start = clock.Now();
    settings.boot = flags.boot;
    settings.fullscreen = flags.fullscreen;
    LauncherServices services;
    // The map is read at each lookup, so a test may still set a variable after the launcher has
    // been built.
    services.env = [this](std::string_view name) -> std::optional<std::string> {
      auto it = env.find(std::string(name));
      if (it == env.end()) return std::nullopt;
      return it->second;
    };
    services.opener = &opener;
    services.updates = &updates;
    services.clock = &clock;
    services.log = [this](std::string_view line) { log.emplace_back(line); };
    view = std::make_shared<LauncherView>(settings, services);
    auto owned = std::make_unique<FakeWebView>();
    // The view takes ownership in the next step; this pointer is borrowed and dangles as soon as
    // the view is destroyed.
    page = owned.get();
    view->webview = std::move(owned);
    view->window = &window;
    page->SetEvents(LauncherEvents(view));
  }

  // The launcher page loads (or fails with an HTTP error the layer reports as a failure).
  void LoadLauncherPage(int http_status = 200) { page->RunNavigation(kUrl, http_status); }
  // The first load fails and the offline page's document commits.
  void ShowOffline() {
    // The failing status makes the view load its offline document within this call. The commit
    // below then makes that document's address the page's source, so that Send with JSON alone
    // speaks as the offline page.
    LoadLauncherPage(502);
    // A failed assertion returns from this helper and not from the calling test, which would carry
    // on.
    ASSERT_TRUE(view->offline_shown);
    page->CommitDocument(page->string_address());
  }
  // Calls the message handler directly with a source of the test's choosing, so a request can
  // claim to come from a document the page does not show.
  void Send(const std::string& source, const std::string& json) {
    page->events().message(WebMessage{source, json});
  }
  // From the document the page shows now.
  void Send(const std::string& json) { Send(page->Source(), json); }
  // The clock moves before the tick runs, so the tick already sees the later time. Three default
  // ticks add up to 750 ms.
  void Tick(int64_t after_ms = 250) {
    clock.Advance(after_ms * kMs);
    launcher_update_tick(*view);
  }
  std::vector<std::string> Posts() const { return CallsStartingWith("post "); }
  // Returns what follows the prefix. The trailing space matters: "navigate " leaves out the
  // "navigate-string " calls that load the offline page, while plain "navigate" matches both.
  std::vector<std::string> CallsStartingWith(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const auto& call : page->calls()) {
      if (call.starts_with(prefix)) out.push_back(call.substr(prefix.size()));
    }
    return out;
  }
  // Empty when nothing was recorded. A recorded error counts as a test failure here, so a test
  // that expects one takes it from the view itself.
  std::optional<LaunchOutcome> Outcome() {
    if (!view->outcome.recorded()) return std::nullopt;
    auto taken = view->outcome.Take();
    EXPECT_TRUE(taken.ok()) << taken.error().message;
    if (!taken.ok()) return std::nullopt;
    return std::move(taken).value();
  }

  zplatform::VirtualClock clock;
  RecordingOpener opener;
  FakeUpdates updates;
  FakeWindow window;
  std::map<std::string, std::string> env;
  std::vector<std::string> log;
  // Declared after the doubles, so it is destroyed before them and its services never point at
  // dead members during teardown.
  std::shared_ptr<LauncherView> view;
  FakeWebView* page = nullptr;
};

TEST(LauncherRequestsTest, PlayAndCloseFromTheLauncherPage) {
  struct Case {
    const char* json;
    std::optional<LaunchOutcome> outcome;
  };
  // The first Play value turns false just for the exact string "win"; "WIN", null and a missing
  // mode leave it true. The second turns true for the integer 1 or for true, while "1", 1.0 and 2
  // leave it false.
  const Case cases[] = {
      {R"({"op":"play"})", Play{true, false}},
      {R"({"op":"play","mode":"full","safe":0})", Play{true, false}},
      {R"({"op":"play","mode":"win"})", Play{false, false}},
      {R"({"op":"play","mode":"WIN"})", Play{true, false}},
      {R"({"op":"play","mode":null})", Play{true, false}},
      {R"({"op":"play","safe":1})", Play{true, true}},
      {R"({"op":"play","mode":"win","safe":true})", Play{false, true}},
      {R"({"op":"play","safe":"1"})", Play{true, false}},
      {R"({"op":"play","safe":1.0})", Play{true, false}},
      {R"({"op":"play","safe":2})", Play{true, false}},
      {R"({"op":"close"})", Closed{}},
      // Dropped without a word.
      {R"(not json)", std::nullopt},
      {R"(["play"])", std::nullopt},
      {R"({"mode":"win"})", std::nullopt},
      {R"({"op":1})", std::nullopt},
      {R"({"op":"PLAY"})", std::nullopt},
      {R"({"op":"retry"})", std::nullopt},  // only the offline page retries
  };
  for (const auto& c : cases) {
    // A fresh launcher for each case, because the first recorded outcome blocks later ones.
    Launcher launcher;
    launcher.LoadLauncherPage();
    launcher.Send(c.json);
    EXPECT_EQ(launcher.Outcome(), c.outcome) << c.json;
    EXPECT_TRUE(launcher.CallsStartingWith("navigate").empty()) << c.json;
    // The load line must still be the last one, which shows that the request itself logged
    // nothing, dropped or not.
    EXPECT_TRUE(launcher.log.empty() || launcher.log.back().starts_with("[host] launcher: page loaded"))
        << c.json;
  }
}

TEST(LauncherRequestsTest, TheFirstOutcomeStands) {
  Launcher launcher;
  launcher.LoadLauncherPage();
  launcher.Send(R"({"op":"play","mode":"win","safe":1})");
  launcher.Send(R"({"op":"play"})");
  launcher.Send(R"({"op":"close"})");
  // Recording an error is turned down as well once an outcome exists, and the return value says
  // so. The windowed, safe play from the first request survives two more requests and this error.
  EXPECT_FALSE(launcher.view->outcome.RecordError("later"));
  EXPECT_EQ(launcher.Outcome(), LaunchOutcome(Play{false, true}));
}

TEST(LauncherRequestsTest, BootRunRefusesPlayAndKeepsRunning) {
  Launcher launcher({.boot = true});
  launcher.LoadLauncherPage();
  launcher.Send(R"({"op":"play","mode":"win"})");
  // A refused play must leave the outcome unrecorded; otherwise the close sent below could not
  // count.
  EXPECT_FALSE(launcher.view->outcome.recorded());
  EXPECT_EQ(launcher.log.back(), msg::kPlayRefused);
  launcher.Send(R"({"op":"close"})");
  EXPECT_EQ(launcher.Outcome(), LaunchOutcome(Closed{}));
}

TEST(LauncherRequestsTest, WindowRequestsReachTheWindow) {
  Launcher launcher;
  launcher.LoadLauncherPage();
  launcher.Send(R"({"op":"min"})");
  launcher.Send(R"({"op":"drag"})");
  EXPECT_EQ(launcher.window.calls, (std::vector<std::string>{"minimize", "move"}));
  EXPECT_FALSE(launcher.view->outcome.recorded());
  // Before the window exists (or after it went) they do nothing.
  launcher.view->window = nullptr;
  launcher.Send(R"({"op":"min"})");
  EXPECT_EQ(launcher.window.calls.size(), 2u);
}

TEST(LauncherRequestsTest, LogsFolderOpensOutsideABackgroundRun) {
  Launcher launcher;
  launcher.LoadLauncherPage();
  launcher.Send(R"({"op":"logs"})");
  EXPECT_EQ(launcher.opener.opened, (std::vector<std::string>{"/data/quillane"}));

  // A second launcher gives an empty opener, so the folder opened by the first run cannot hide a
  // wrong open here.
  Launcher background;
  background.env["ZANTREL_BACKGROUND"] = "1";
  background.LoadLauncherPage();
  background.Send(R"({"op":"logs"})");
  EXPECT_TRUE(background.opener.opened.empty());
  EXPECT_EQ(background.log.back(), msg::kLogsNotOpened);
}

TEST(LauncherRequestsTest, OpenGoesThroughTheLinkPolicy) {
  struct Case {
    const char* json;
    std::vector<std::string> opened;
    std::optional<std::string> line;
  };
  // A link the policy refuses still leaves a log line, whereas a url that is missing or not a
  // string is dropped silently; an empty line value stands for that silence.
  const Case cases[] = {
      {R"({"op":"open","url":"https://news.example/a?b=1"})", {"https://news.example/a?b=1"},
       zantrel_host::msg::LinkOpened("https://news.example/a?b=1")},
      {R"({"op":"open","url":"mailto:support@example.com"})", {},
       zantrel_host::msg::LinkDropped("mailto:support@example.com")},
      {R"({"op":"open","url":42})", {}, std::nullopt},
      {R"({"op":"open"})", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    Launcher launcher;
    launcher.LoadLauncherPage();
    // Counted after the load, so the page-loaded line is not mistaken for the answer to the
    // request.
    const size_t lines = launcher.log.size();
    launcher.Send(c.json);
    EXPECT_EQ(launcher.opener.opened, c.opened) << c.json;
    if (c.line) {
      ASSERT_EQ(launcher.log.size(), lines + 1) << c.json;
      EXPECT_EQ(launcher.log.back(), *c.line);
    } else {
      EXPECT_EQ(launcher.log.size(), lines) << c.json;
    }
  }
}

TEST(LauncherRequestsTest, RecheckSaysWhetherACheckStarted) {
  Launcher launcher;
  launcher.LoadLauncherPage();
  launcher.Send(R"({"op":"recheck"})");
  EXPECT_EQ(launcher.log.back(), msg::kRecheckStarted);
  // The log line follows the value Recheck returns: true gave the started text above, false must
  // give the skipped one.
  launcher.updates.recheck_starts = false;
  launcher.Send(R"({"op":"recheck"})");
  EXPECT_EQ(launcher.log.back(), msg::kRecheckSkipped);
  EXPECT_FALSE(launcher.view->outcome.recorded());
}

TEST(LauncherRequestsTest, AFaultInAHandlerEndsTheLauncherWithItsText) {
  Launcher launcher;
  launcher.LoadLauncherPage();
  launcher.updates.fault = true;
  launcher.Send(R"({"op":"recheck"})");
  // Taken directly because Outcome() would report the expected error as a failure. The exception
  // must not escape the handler; its what() text ends up inside the recorded message.
  auto outcome = launcher.view->outcome.Take();
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error().message, msg::PanicInCallback("update state gone"));
}

TEST(LauncherRequestsTest, HandlersDoNothingOnceTheViewIsGone) {
  Launcher launcher;
  // This second set of handlers stays alive after the view. If they held a strong reference, the
  // handle below would not expire and the assertion would stop the test.
  const auto events = LauncherEvents(launcher.view);
  const LauncherViewHandle handle = launcher.view;
  // The view owns the fake page, so the borrowed pointer is cleared before the reset destroys it.
  launcher.page = nullptr;
  launcher.view.reset();
  ASSERT_TRUE(handle.expired());
  events.message(WebMessage{kUrl, R"({"op":"close"})"});
  zplatform::browser::NavigationStarting start{1, "https://elsewhere.example/", false, false};
  events.navigation_starting(start);
  // With no view left to judge the target, the handler leaves the navigation uncancelled.
  EXPECT_FALSE(start.cancel);
  events.navigation_completed(zplatform::browser::NavigationCompleted{});
  events.new_window({"https://elsewhere.example/", true});
  events.title_changed("title");
  EXPECT_TRUE(launcher.opener.opened.empty());
  EXPECT_TRUE(launcher.window.calls.empty());
}

TEST(LauncherSendersTest, OnlyTheLauncherOriginAndTheShownOfflinePageSpeak) {
  struct Case {
    const char* name;
    bool offline;
    std::optional<std::string> source;  // none: the offline page's own address
    bool obeyed;
  };
  // Origins are compared by scheme, host and port: letter case does not matter and :443 equals the
  // https default, but port 8443 or plain http is another origin. While offline the launcher
  // origin may still speak, and of the data: documents just the one the view loaded.
  const Case cases[] = {
      {"launcher page", false, "https://launcher.example/game/launcher/#news", true},
      {"launcher origin, other case and port", false, "HTTPS://Launcher.Example:443/x", true},
      {"other port", false, "https://launcher.example:8443/game/launcher/", false},
      {"plain http", false, "http://launcher.example/game/launcher/", false},
      {"foreign origin", false, "https://evil.example/", false},
      {"about:blank", false, "about:blank", false},
      {"a data: document while online", false, "data:text/html,<p>", false},
      {"offline page", true, std::nullopt, true},
      {"launcher origin while offline", true, "https://launcher.example/", true},
      {"about:blank while offline", true, "about:blank", false},
      {"foreign document while offline", true, "https://evil.example/", false},
      {"another data: document while offline", true, "data:text/html,<p>", false},
      {"empty source while offline", true, "", false},
  };
  for (const auto& c : cases) {
    Launcher launcher;
    if (c.offline) {
      launcher.ShowOffline();
    } else {
      launcher.LoadLauncherPage();
    }
    // An absent source falls back to the offline document's address, whereas the empty string in
    // the last case is sent as it is and must be refused.
    launcher.Send(c.source.value_or(launcher.page->string_address()), R"({"op":"close"})");
    EXPECT_EQ(launcher.view->outcome.recorded(), c.obeyed) << c.name;
  }
}

TEST(LauncherSendersTest, TheOfflinePageHasThreeRequests) {
  const char* refused[] = {R"({"op":"min"})", R"({"op":"drag"})", R"({"op":"logs"})",
                           R"({"op":"recheck"})", R"({"op":"open","url":"https://a.example/"})"};
  Launcher launcher;
  launcher.ShowOffline();
  for (const char* json : refused) launcher.Send(json);
  EXPECT_TRUE(launcher.window.calls.empty());
  EXPECT_TRUE(launcher.opener.opened.empty());
  // The last line still comes from the failed load, so the refused requests added nothing to the
  // log.
  EXPECT_EQ(launcher.log.back(), msg::PageFailed(0));

  launcher.Send(R"({"op":"play","mode":"win","safe":0})");
  EXPECT_EQ(launcher.Outcome(), LaunchOutcome(Play{false, false}));
}

TEST(LauncherSendersTest, TheOfflineAddressSpeaksOnlyWhileTheViewShowsIt) {
  Launcher launcher;
  launcher.ShowOffline();
  // Saved before the view moves on, because the source must equal both the offline address and the
  // document shown now. Send with JSON alone would use about:blank and miss this case.
  const std::string offline = launcher.page->string_address();
  // The view has moved on (a document the offline page could not have loaded, say), though the
  // launcher still counts the offline page as shown.
  launcher.page->CommitDocument("about:blank");
  launcher.Send(offline, R"({"op":"close"})");
  EXPECT_FALSE(launcher.view->outcome.recorded());
}

TEST(LauncherOfflineTest, RetryReloadsAndASecondFailureShowsTheOfflinePageAgain) {
  Launcher launcher;
  launcher.ShowOffline();
  const std::string first_offline = launcher.page->string_address();
  ASSERT_EQ(launcher.CallsStartingWith("navigate-string ").size(), 1u);

  launcher.Send(R"({"op":"retry"})");
  // The fake notes the navigation a retry asks for but does not run it, so the load that follows
  // plays its result.
  ASSERT_EQ(launcher.CallsStartingWith("navigate ").size(), 1u);
  EXPECT_EQ(launcher.CallsStartingWith("navigate ")[0], kUrl);
  // The retry's navigation starts and fails again.
  launcher.LoadLauncherPage(503);
  EXPECT_TRUE(launcher.view->offline_shown);
  EXPECT_EQ(launcher.CallsStartingWith("navigate-string ").size(), 2u);
  launcher.page->CommitDocument(launcher.page->string_address());
  // The first offline document's address no longer speaks; the new one does.
  launcher.Send(first_offline, R"({"op":"close"})");
  EXPECT_FALSE(launcher.view->outcome.recorded());
  launcher.Send(R"({"op":"retry"})");
  EXPECT_EQ(launcher.CallsStartingWith("navigate ").size(), 2u);
  // This time it loads: the launcher page is back and the offline page is gone.
  launcher.LoadLauncherPage();
  EXPECT_FALSE(launcher.view->offline_shown);
  EXPECT_TRUE(launcher.view->page_ready);
  // Sent from the launcher page, where retry is not a valid request, so the count of navigations
  // stays at two.
  launcher.Send(R"({"op":"retry"})");
  EXPECT_EQ(launcher.CallsStartingWith("navigate ").size(), 2u);
}

TEST(LauncherOfflineTest, PageCarriesTheSavedModeAndNoPlayInABootRun) {
  struct Case {
    Flags flags;
    bool play_button;
    const char* fs;
  };
  const Case cases[] = {
      {{.boot = false, .fullscreen = true}, true, "const FS=true;"},
      {{.boot = false, .fullscreen = false}, true, "const FS=false;"},
      {{.boot = true, .fullscreen = true}, false, "const FS=true;"},
  };
  for (const auto& c : cases) {
    Launcher launcher(c.flags);
    launcher.ShowOffline();
    const auto shown = launcher.CallsStartingWith("navigate-string ");
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], OfflinePage(c.flags.fullscreen, c.flags.boot));
    // A boot run refuses play, so its page must not offer the button. Searching the text checks
    // this on its own, since the comparison above would also pass if OfflinePage itself were
    // wrong.
    EXPECT_EQ(shown[0].find("<button onclick=\"p('play')\">Play</button>") != std::string::npos,
              c.play_button);
    EXPECT_NE(shown[0].find(c.fs), std::string::npos);
  }
}

TEST(LauncherOfflineTest, CompletionsAreIgnoredWhileItIsShown) {
  Launcher launcher;
  launcher.ShowOffline();
  const size_t lines = launcher.log.size();
  // A failure arriving now must not load the offline page a second time, and a success must not
  // mark the launcher page as ready. Neither may add a log line.
  zplatform::browser::NavigationCompleted failed;
  launcher.page->events().navigation_completed(failed);
  zplatform::browser::NavigationCompleted done;
  done.success = true;
  launcher.page->events().navigation_completed(done);
  EXPECT_EQ(launcher.CallsStartingWith("navigate-string ").size(), 1u);
  EXPECT_FALSE(launcher.view->page_ready);
  EXPECT_EQ(launcher.log.size(), lines);
}

TEST(LauncherNavigationTest, WhatMayLoadInTheLauncherView) {
  // 26 characters plus 200 make 226, longer than the 120 the log shows; the opener must still
  // receive the whole address.
  const std::string long_target = "https://elsewhere.example/" + std::string(200, 'a');
  struct Case {
    std::string target;
    bool allowed;
    std::vector<std::string> opened;
  };
  // Blocking and opening are separate decisions. Other http and https addresses are stopped and
  // handed to the opener, while about:srcdoc, data: and empty targets are stopped and opened
  // nowhere.
  const Case cases[] = {
      {"https://launcher.example/game/launcher/?v=2", true, {}},
      {"https://LAUNCHER.example:443/other", true, {}},
      {"about:blank", true, {}},
      {"chrome-error://chromewebdata/", true, {}},
      {"https://elsewhere.example/news", false, {"https://elsewhere.example/news"}},
      {long_target, false, {long_target}},
      {"http://launcher.example/game/launcher/", false, {"http://launcher.example/game/launcher/"}},
      {"about:srcdoc", false, {}},
      {"data:text/html,<p>hi</p>", false, {}},
      {"", false, {}},
  };
  for (const auto& c : cases) {
    Launcher launcher;
    launcher.LoadLauncherPage();
    const size_t lines = launcher.log.size();
    const bool went = launcher.page->RunNavigation(c.target);
    EXPECT_EQ(went, c.allowed) << c.target;
    EXPECT_EQ(launcher.opener.opened, c.opened) << c.target;
    // A cancelled navigation completes cancelled: no offline page.
    EXPECT_TRUE(launcher.CallsStartingWith("navigate-string ").empty()) << c.target;
    EXPECT_FALSE(launcher.view->offline_shown) << c.target;
    if (c.allowed) {
      // The page-loaded line was already written by the first load, so another allowed navigation
      // adds none.
      EXPECT_EQ(launcher.log.size(), lines) << c.target;
      continue;
    }
    ASSERT_GE(launcher.log.size(), lines + 2) << c.target;  // the block, then the link policy
    EXPECT_EQ(launcher.log[lines],
              msg::NavigationBlocked(kOrigin, c.target.substr(0, std::min<size_t>(120, c.target.size()))));
  }
}

TEST(LauncherNavigationTest, BlockedTargetIsCutToCharactersNotBytes) {
  Launcher launcher;
  launcher.LoadLauncherPage();
  std::string target = "https://elsewhere.example/";
  for (int i = 0; i < 150; ++i) target += "\xc3\xa9";  // é
  launcher.page->RunNavigation(target);
  std::string shown = "https://elsewhere.example/";
  // The prefix is 26 ASCII characters, so i counts characters and 94 more of the two-byte é make
  // 120, or 214 bytes. A cut at 120 bytes would keep just 47 of them.
  for (size_t i = shown.size(); i < 120; ++i) shown += "\xc3\xa9";
  ASSERT_GE(launcher.log.size(), 2u);
  // The block line is second to last because the link policy logs after it.
  EXPECT_EQ(launcher.log[launcher.log.size() - 2], msg::NavigationBlocked(kOrigin, shown));
}

TEST(LauncherNavigationTest, TheOfflinePagePassIsNotLeftForThePage) {
  Launcher launcher;
  launcher.ShowOffline();
  // Loading the offline document needs a one-time pass through the navigation check. It must be
  // used up by now, or the page's next navigation would go through unchecked.
  EXPECT_FALSE(launcher.view->allow_next_navigation);
  // The offline page itself cannot take the view to another data: document.
  EXPECT_FALSE(launcher.page->RunNavigation("data:text/html,<script>1</script>"));
  EXPECT_TRUE(launcher.view->offline_shown);
}

TEST(LauncherNavigationTest, ThePassIsOnlyForTheNavigationStartedInsideTheCall) {
  Launcher launcher;
  // A layer that raised the offline page's start only after the call returned.
  auto events = LauncherEvents(launcher.view);
  // Copied out before the slot is replaced; a wrapper that called through events would end up
  // calling itself.
  const auto starting = events.navigation_starting;
  bool held_back = false;
  // Swallows the first data: start, so the launcher never sees the offline document begin; later
  // navigations reach the real handler.
  events.navigation_starting = [&](zplatform::browser::NavigationStarting& navigation) {
    if (!held_back && navigation.uri.starts_with("data:")) {
      held_back = true;
      return;
    }
    starting(navigation);
  };
  launcher.page->SetEvents(events);
  launcher.LoadLauncherPage(502);
  ASSERT_TRUE(held_back);
  // The pass was not used, yet it must have ended with the call that granted it, so this target is
  // still blocked.
  EXPECT_FALSE(launcher.page->RunNavigation("https://elsewhere.example/"));
  // No address was seen for the offline page: no document speaks for it.
  launcher.page->CommitDocument(launcher.page->string_address());
  launcher.Send(R"({"op":"close"})");
  EXPECT_FALSE(launcher.view->outcome.recorded());
}

TEST(LauncherNavigationTest, NewWindowsGoToTheLinkPolicy) {
  Launcher launcher;
  launcher.LoadLauncherPage();
  launcher.page->events().new_window({"https://shop.example/item", true});
  launcher.page->events().new_window({"mailto:a@example.com", true});
  EXPECT_EQ(launcher.opener.opened, (std::vector<std::string>{"https://shop.example/item"}));
  EXPECT_EQ(launcher.log.back(), zantrel_host::msg::LinkDropped("mailto:a@example.com"));
}

TEST(LauncherNavigationTest, PageLoadedIsLoggedOnceFromTheStart) {
  Launcher launcher;
  // Sets the clock to 1234.5 ms after the start; the log must show 1234, the whole milliseconds
  // without rounding up.
  launcher.clock.Advance(1234 * kMs + kMs / 2);
  launcher.LoadLauncherPage();
  launcher.LoadLauncherPage();
  ASSERT_EQ(launcher.log.size(), 1u);
  EXPECT_EQ(launcher.log[0], msg::PageLoaded(1234));
  EXPECT_TRUE(launcher.view->page_ready);
}

TEST(LauncherNavigationTest, ALoadOnAnotherOriginDoesNotMakeThePageReady) {
  Launcher launcher;
  // This navigation is allowed and succeeds, but readiness also needs the launcher's own origin.
  launcher.page->RunNavigation("about:blank");
  EXPECT_FALSE(launcher.view->page_ready);
  EXPECT_TRUE(launcher.log.empty());
}

TEST(LauncherNavigationTest, TitleFollowsTheDocumentUnlessEmpty) {
  Launcher launcher;
  launcher.page->SetTitle("Quillane - News");
  // An empty title is not passed on, so the window keeps the previous one.
  launcher.page->SetTitle("");
  EXPECT_EQ(launcher.window.calls, (std::vector<std::string>{"title Quillane - News"}));
}

TEST(LauncherUpdateTickTest, PostsOnChangeAndAgainAfterEachReload) {
  Launcher launcher;
  launcher.Tick();
  EXPECT_TRUE(launcher.Posts().empty());  // no page yet
  launcher.LoadLauncherPage();
  launcher.Tick();
  launcher.Tick();
  // Two ticks with an unchanged state give a single post. The type field is added after the
  // state's own fields, which fixes its place in the text.
  EXPECT_EQ(launcher.Posts(), (std::vector<std::string>{R"({"state":"ready","type":"update"})"}));

  launcher.updates.state = {{"state", "downloading"}, {"version", "1.5.0"}, {"got", 10},
                            {"total", 100}, {"rate", 5}, {"pct", 10}};
  launcher.Tick();
  launcher.Tick();
  ASSERT_EQ(launcher.Posts().size(), 2u);
  EXPECT_EQ(launcher.Posts()[1],
            R"({"state":"downloading","version":"1.5.0","got":10,"total":100,"rate":5,"pct":10,)"
            R"("type":"update"})");

  launcher.LoadLauncherPage();  // a reload: the new document hears the same state
  launcher.Tick();
  ASSERT_EQ(launcher.Posts().size(), 3u);
  // A new document has heard nothing yet, so a load must clear the memory of what was last posted
  // even though the state is the same.
  EXPECT_EQ(launcher.Posts()[2], launcher.Posts()[1]);

  // A navigation starting on the allowed origin makes the page not ready until it loads.
  zplatform::browser::NavigationStarting reload{99, kUrl, false, false};
  launcher.page->events().navigation_starting(reload);
  launcher.updates.state = {{"state", "ready"}};
  launcher.Tick();
  EXPECT_EQ(launcher.Posts().size(), 3u);
}

TEST(LauncherUpdateTickTest, AFailedPostIsTriedAgain) {
  Launcher launcher;
  launcher.LoadLauncherPage();
  // Without a document the post fails. The tick must not remember the state as sent, or the next
  // one would see no change and the new document would never hear it.
  launcher.page->EndDocument();
  launcher.Tick();
  EXPECT_TRUE(launcher.Posts().empty());
  launcher.page->CommitDocument(kUrl);
  launcher.Tick();
  EXPECT_EQ(launcher.Posts().size(), 1u);
}

TEST(LauncherUpdateTickTest, HandsOverEightTenthsOfASecondAfterInstallingWasShown) {
  Launcher launcher;
  launcher.LoadLauncherPage();
  launcher.Tick();
  launcher.updates.state = {{"state", "installing"}, {"version", "1.5.0"}};
  launcher.Tick(100);  // posted now
  ASSERT_EQ(launcher.Posts().back(), R"({"state":"installing","version":"1.5.0","type":"update"})");
  // The wait starts at the tick that posted the installing state, not at the 100 ms before it.
  // These three ticks reach 750 ms, the next two 799 and 800, and exactly 800 is enough.
  for (int64_t ms : {250, 250, 250}) {
    launcher.Tick(ms);
    EXPECT_FALSE(launcher.view->outcome.recorded());
  }
  launcher.Tick(49);  // 799 ms
  EXPECT_FALSE(launcher.view->outcome.recorded());
  launcher.Tick(1);  // 800 ms
  EXPECT_EQ(launcher.Outcome(), LaunchOutcome(UpdateDownloaded{}));
  EXPECT_EQ(launcher.log.back(), msg::kUpdateHandOver);
}

TEST(LauncherUpdateTickTest, HandsOverFromTheOfflinePageCountingFromTheFirstTickThatSeesIt) {
  Launcher launcher;
  launcher.ShowOffline();
  launcher.Tick();
  launcher.updates.state = {{"state", "installing"}, {"version", "1.5.0"}};
  launcher.Tick();  // first sight: the countdown starts
  // The offline page receives no posts, so the countdown cannot wait for one and starts at the
  // tick that first sees the state.
  EXPECT_TRUE(launcher.Posts().empty());
  launcher.Tick();
  launcher.Tick();
  launcher.Tick();  // 750 ms
  EXPECT_FALSE(launcher.view->outcome.recorded());
  // The delay is checked just when a tick runs, so with 250 ms steps the hand-over comes at 1000
  // ms, the first tick past 800.
  launcher.Tick();  // 1000 ms
  EXPECT_EQ(launcher.Outcome(), LaunchOutcome(UpdateDownloaded{}));
}

TEST(LauncherUpdateTickTest, NoTickAfterAnOutcome) {
  Launcher launcher;
  launcher.LoadLauncherPage();
  launcher.Send(R"({"op":"close"})");
  // The first tick after a load would normally post the state; a recorded outcome makes it return
  // before that.
  launcher.Tick();
  EXPECT_TRUE(launcher.Posts().empty());
}

TEST(LauncherUpdateTickTest, TextsThatAreNotUtf8AreStillPosted) {
  Launcher launcher;
  launcher.LoadLauncherPage();
  // The byte ff is not valid UTF-8, and the JSON library throws on such text by default when it
  // writes it out. The post must carry the replacement character ef bf bd instead, and no error
  // may end the launcher.
  launcher.updates.state = {{"state", "error"}, {"error", "bad \xff byte"}};
  launcher.Tick();
  ASSERT_EQ(launcher.Posts().size(), 1u);
  EXPECT_EQ(launcher.Posts()[0], "{\"state\":\"error\",\"error\":\"bad \xef\xbf\xbd byte\",\"type\":\"update\"}");
  EXPECT_FALSE(launcher.view->outcome.recorded());
}

}  // namespace
}  // namespace launcher
