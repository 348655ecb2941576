// Renderer failures, reloads after them, and hung pages, in a real headless browser. The
// browser's own end is in browser_process_test.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "platform/browser/cdp/cdp_web_view.h"
#include "platform/browser/testing/view_test_base.h"

namespace zplatform::browser {
namespace {

using namespace std::chrono_literals;

class FailureTest : public testing::ViewTest {
 protected:
  static void SetUpTestSuite() { StartBrowser(""); }
  void TearDown() override {
    testing::ViewTest::TearDown();
    fixture_->browser().SetHangTimeout(30s);
  }
  CdpWebView& cdp() { return dynamic_cast<CdpWebView&>(*view_); }
  size_t Count(FailureKind kind) const {
    return std::count_if(failures_.begin(), failures_.end(),
                         [&](const ProcessFailure& f) { return f.kind == kind; });
  }
};

TEST_F(FailureTest, ACrashedPageReportsAndAReloadRestoresShimScriptAndBinding) {
  ASSERT_TRUE(view_->AddScriptOnDocumentCreated("window.fromCaller = 7;", &fixture_->pump()).ok());
  ASSERT_TRUE(GoString("<p>page</p>").success);
  fixture_->browser().Send("Page.crash", Json::object(), cdp().session_id());
  ASSERT_TRUE(Run([&] { return !failures_.empty(); }));
  EXPECT_EQ(failures_[0].kind, FailureKind::kRenderExited);
  EXPECT_EQ(failures_[0].reason, FailureReason::kCrashed);
  EXPECT_EQ(failures_[0].description, "crashed");
  EXPECT_FALSE(view_->PostJson("{}", std::nullopt));  // no document to post to

  const size_t before = completions_.size();
  view_->Reload();
  ASSERT_TRUE(Run([&] { return completions_.size() > before && view_->CurrentDocument(); }));
  EXPECT_EQ(Eval("window.fromCaller"), 7);
  Eval("chrome.webview.postMessage('after reload'); 1");
  ASSERT_TRUE(Run([&] { return !messages_.empty(); }));
  EXPECT_EQ(messages_[0].json, "\"after reload\"");
}

TEST_F(FailureTest, ABusyPageIsReportedOncePerHang) {
  fixture_->browser().SetHangTimeout(2s);
  ASSERT_TRUE(GoString("<p>busy</p>").success);
  Eval("setTimeout(() => { const t = Date.now(); while (Date.now() - t < 6000) {} }, 0); 1");
  ASSERT_TRUE(Run([&] { return Count(FailureKind::kRenderUnresponsive) > 0; }));
  EXPECT_EQ(failures_[0].reason, FailureReason::kUnresponsive);
  // Answers again once the loop ends; by then the hang has been reported exactly once.
  EXPECT_EQ(Eval("'awake'"), "awake");
  fixture_->browser().Dispatch();
  EXPECT_EQ(Count(FailureKind::kRenderUnresponsive), 1u);
}

TEST_F(FailureTest, AHostBlockedOnItsMainThreadNeverSeesAHungPage) {
  // Long enough that a renderer starved by a loaded machine still answers a ping in time: a
  // page that really stops answering is reported whatever the owner does.
  fixture_->browser().SetHangTimeout(4s);
  ASSERT_TRUE(GoString("<p>idle</p>").success);
  // The owner handles nothing for twice the hang timeout; pings go on without it.
  std::this_thread::sleep_for(8s);
  fixture_->browser().Dispatch();
  EXPECT_EQ(Eval("'still here'"), "still here");
  EXPECT_EQ(Count(FailureKind::kRenderUnresponsive), 0u);
}

}  // namespace
}  // namespace zplatform::browser
