// Navigation and its policy, new windows, titles and the virtual host, in a real headless browser.
#include <gtest/gtest.h>

#include "platform/browser/testing/loopback_server.h"
#include "platform/browser/testing/view_test_base.h"

namespace zplatform::browser {
namespace {

using testing::HttpAnswer;
using testing::HttpRequest;
using testing::LoopbackServer;

// Tests drive the view against one loopback server and judge it by what the base class recorded:
// starting events, completions, new windows and titles. Those records grow during a test, so a
// check either compares with a count taken earlier or looks at the newest entries.
class NavigationTest : public testing::ViewTest {
 protected:
  static void SetUpTestSuite() { StartBrowser(""); }

  void SetUp() override {
    testing::ViewTest::SetUp();
    // The page carries its own link and form, so the later cases can navigate by click and by
    // submit. Its body must exist too, since the new window test inserts a button into it.
    server_.Add("/", HttpAnswer{200, "text/html", "<title>home</title><a id=a href='/next#frag'>a</a>"
                                                  "<form id=f method=post action='/posted'><input name=v value=42></form>"});
    server_.Add("/next", HttpAnswer{200, "text/html", "<title>next</title>"});
    // Echoes the method and body into the title, so a test can read what the server received
    // through the view: submitting v=42 by post gives "POST v=42".
    server_.Add("/posted", [](const HttpRequest& r) {
      return HttpAnswer{200, "text/html", "<title>" + r.method + " " + r.body + "</title>"};
    });
    server_.Add("/missing", HttpAnswer{404, "text/html", "gone"});
    server_.Add("/denied", HttpAnswer{200, "text/html", "<title>denied</title>"});
    // Across origins: 127.0.0.1 and localhost are two origins of one server.
    server_.Add("/redirect", HttpAnswer{302, "text/html", "", {{"Location", Other("/next")}}});
  }

  std::string Here(const std::string& path) const { return server_.Origin() + path; }
  // Same server and port under another host name, which is enough to make it a different origin
  // from Here().
  std::string Other(const std::string& path) const {
    return "http://localhost:" + std::to_string(server_.port()) + path;
  }
  // Runs `script` in the page and waits for the navigation it starts to complete.
  NavigationCompleted ByScript(const std::string& script) {
    // Taken before the script runs, because the wait is for growth: a completion left from an
    // earlier navigation must not end it.
    const size_t before = completions_.size();
    // The timer lets the evaluation return its 1 before the navigation begins; started directly,
    // the navigation could destroy the context that still owes the answer.
    Eval("setTimeout(() => {" + script + "}, 0); 1");
    EXPECT_TRUE(Run([&] { return completions_.size() > before; })) << script;
    // The failed wait above does not stop the helper, so the list can still be empty here, and
    // back() on an empty vector is undefined.
    return completions_.empty() ? NavigationCompleted{} : completions_.back();
  }

  LoopbackServer server_;
};

TEST_F(NavigationTest, PageNavigationsRaiseStartingAndComplete) {
  ASSERT_TRUE(Go(Here("/")).success);
  struct Case {
    std::string name, script, source, title;
    bool success;
  };
  // The order matters, as each case starts on the page the previous one left. Both "back" cases
  // return to "/", which holds the link and the form that the cases after them need.
  const Case cases[] = {
      {"location", "location.href = '/next'", Here("/next"), "next", true},
      {"back", "history.back()", Here("/"), "home", true},
      {"anchor click", "document.getElementById('a').click()", Here("/next#frag"), "next", true},
      {"back", "history.back()", Here("/"), "home", true},
      {"form post", "document.getElementById('f').submit()", Here("/posted"), "POST v=42", true},
      {"4xx", "location.href = '/missing'", Here("/missing"), "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t starts_before = starts_.size();
    const NavigationCompleted done = ByScript(c.script);
    EXPECT_EQ(done.success, c.success);
    // An HTTP error is still an answered request: the 404 case has success false, yet its status
    // is kNone like the others.
    EXPECT_EQ(done.status, WebErrorStatus::kNone);
    EXPECT_EQ(view_->Source(), c.source);
    // The 404 page has no title of its own, so an empty expectation accepts whatever title the
    // view holds.
    EXPECT_TRUE(Run([&] { return view_->Title() == c.title || c.title.empty(); }));
    // History navigations may come from the cache; fresh loads are paused and raise starting.
    EXPECT_GT(starts_.size(), starts_before);
  }
  Eval("document.title = 'set by script'; 1");
  EXPECT_TRUE(Run([&] { return view_->Title() == "set by script"; }));
  // Setting the title did not navigate, so the newest completion is still that of the last case,
  // "/missing".
  EXPECT_EQ(completions_.back().http_status, 404);
  EXPECT_FALSE(titles_.empty());
}

TEST_F(NavigationTest, ACrossOriginRedirectRaisesStartingPerHop) {
  const NavigationCompleted done = Go(Here("/redirect"));
  EXPECT_TRUE(done.success);
  ASSERT_GE(starts_.size(), 2u);
  // Counted from the end, so earlier starts do not matter; the size check above keeps the unsigned
  // subtraction from wrapping.
  const auto& first = starts_[starts_.size() - 2];
  const auto& second = starts_.back();
  EXPECT_EQ(first.uri, Here("/redirect"));
  EXPECT_FALSE(first.is_redirect);
  EXPECT_EQ(second.uri, Other("/next"));
  EXPECT_TRUE(second.is_redirect);
  EXPECT_EQ(second.navigation_id, first.navigation_id);
  EXPECT_EQ(view_->Source(), Other("/next"));
}

TEST_F(NavigationTest, ADeniedNavigationCompletesCancelledAndKeepsThePage) {
  ASSERT_TRUE(Go(Here("/")).success);
  // A marker on the window lives only as long as its document, so reading it back later shows that
  // the page was neither replaced nor reloaded.
  Eval("window.kept = 'yes'; 1");
  deny_ = [](const std::string& uri) { return uri.find("/denied") != std::string::npos; };
  const NavigationCompleted done = ByScript("location.href = '/denied'");
  EXPECT_FALSE(done.success);
  EXPECT_EQ(done.status, WebErrorStatus::kOperationCanceled);
  EXPECT_EQ(view_->Source(), Here("/"));
  EXPECT_EQ(Eval("window.kept"), "yes");
  // A denied navigation to a string is raised by the view itself.
  const NavigationCompleted string_done = GoString("<p>denied</p>");
  // The predicate still set looks for "/denied" with the slash, which this text does not contain,
  // so the navigation goes through.
  EXPECT_TRUE(string_done.success);
  deny_ = [](const std::string& uri) { return uri.starts_with("data:"); };
  const NavigationCompleted string_denied = GoString("<p>no</p>");
  EXPECT_EQ(string_denied.status, WebErrorStatus::kOperationCanceled);
  EXPECT_TRUE(starts_.back().uri.starts_with("data:text/html"));
}

TEST_F(NavigationTest, AboutBlankIsOnlyReported) {
  ASSERT_TRUE(Go(Here("/")).success);
  const size_t starts_before = starts_.size();
  const NavigationCompleted done = Go("about:blank");
  EXPECT_TRUE(done.success);
  EXPECT_EQ(starts_.size(), starts_before);
  EXPECT_EQ(view_->Source(), "about:blank");
}

TEST_F(NavigationTest, NewWindowsAreReportedAndNeverOpen) {
  ASSERT_TRUE(Go(Here("/")).success);
  Eval("document.body.insertAdjacentHTML('beforeend', "
       "\"<button id=b style='position:fixed;left:0;top:0;width:100px;height:100px' "
       "onclick=\\\"window.open('" + Other("/next") + "')\\\">b</button>\"); 1");
  // Without a gesture the popup is blocked, and still reported.
  Eval("window.open('" + Other("/next?blocked") + "'); 1");
  ASSERT_TRUE(Run([&] { return windows_.size() == 1; }));
  EXPECT_EQ(windows_[0].uri, Other("/next?blocked"));
  EXPECT_FALSE(windows_[0].user_gesture);
  for (MouseAction action : {MouseAction::kDown, MouseAction::kUp}) {
    // The point (50, 50) lies inside the 100 by 100 button fixed at the top left corner, so the
    // press and release make a click, and window.open runs with a user gesture.
    view_->SendMouse(MouseInput{action, MouseButton::kLeft, 50, 50, 1});
  }
  ASSERT_TRUE(Run([&] { return windows_.size() == 2; }));
  EXPECT_EQ(windows_[1].uri, Other("/next"));
  EXPECT_TRUE(windows_[1].user_gesture);
  // The window the click made is closed at once: one page remains.
  ASSERT_TRUE(Run([&] {
    auto targets = fixture_->browser().Call("Target.getTargets", Json::object(), "", &fixture_->pump());
    // A failed call only means another try, as the condition is evaluated again until it holds or
    // the wait ends.
    if (!targets.ok()) return false;
    int pages = 0;
    for (const auto& t : (*targets)["targetInfos"]) pages += t.value("type", "") == "page";
    return pages == 1;
  }));
  EXPECT_EQ(view_->Source(), Here("/"));
}

TEST_F(NavigationTest, TheVirtualHostServesTheFolder) {
  testing::TempFolder folder;
  folder.Write("index.html", "<title>local</title><script src='app.js'></script>");
  folder.Write("app.js", "window.loaded = true;");
  // The explicit length is needed because the bytes begin with a NUL; built from the bare literal,
  // the string would be empty.
  folder.Write("m.wasm", std::string("\0asm\1\0\0\0", 8));
  // Mapped in mixed case but requested in lower case below, so the host name has to match
  // regardless of case.
  ASSERT_TRUE(view_->SetVirtualHostMapping("App.Test", folder.path(), &fixture_->pump()).ok());
  const size_t starts_before = starts_.size();
  EXPECT_TRUE(Go("https://app.test/").success);
  ASSERT_GT(starts_.size(), starts_before);
  EXPECT_EQ(starts_.back().uri, "https://app.test/");
  EXPECT_EQ(Eval("window.loaded"), true);
  EXPECT_TRUE(Run([&] { return view_->Title() == "local"; }));
  EXPECT_EQ(Eval("fetch('/m.wasm').then(r => r.status + ' ' + r.headers.get('content-type'))"),
            "200 application/wasm");
  // fetch resolves for an HTTP error and rejects only when no response arrives, so a status here
  // shows that the missing file was answered.
  EXPECT_EQ(Eval("fetch('/missing.js').then(r => r.status)"), 404);
  EXPECT_EQ(Eval("fetch('/%2e%2e/secret').then(r => r.status)"), 404);
  EXPECT_EQ(Go("https://app.test/nothing.html").success, false);
}

}  // namespace
}  // namespace zplatform::browser
