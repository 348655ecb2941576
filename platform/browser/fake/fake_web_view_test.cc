/*
 * Checks the two rules callers lean on most in the fake: a post reaches only the document that is
 * current, and a navigation handler can cancel what it is shown.
 */
#include "platform/browser/fake/fake_web_view.h"

#include <gtest/gtest.h>

namespace zplatform::browser {
namespace {

TEST(FakeWebViewTest, PostsGoToTheCurrentDocumentOnly) {
  FakeWebView view;
  EXPECT_FALSE(view.PostJson("{}", std::nullopt));  // no document yet
  view.CommitDocument("https://app.test/");
  const auto first = view.CurrentDocument();
  EXPECT_TRUE(view.PostJson(R"({"t":1})", first));
  EXPECT_FALSE(view.PostJson("not json", first));
  view.CommitDocument("https://app.test/next");
  // The second commit took a new id, so the first one is stale; the post without an id on the next
  // line still lands.
  EXPECT_FALSE(view.PostJson("{}", first));
  EXPECT_TRUE(view.PostJson("{}", std::nullopt));
  EXPECT_EQ(view.calls(), (std::vector<std::string>{R"(post {"t":1})", "post {}"}));
}

TEST(FakeWebViewTest, ACancelledNavigationCompletesAsCancelled) {
  FakeWebView view;
  std::vector<NavigationCompleted> done;
  view.SetEvents({.navigation_starting = [](NavigationStarting& s) { s.cancel = s.uri.find("deny") != std::string::npos; },
                  .navigation_completed = [&](const NavigationCompleted& c) { done.push_back(c); }});
  EXPECT_FALSE(view.RunNavigation("https://deny.test/"));
  // The 404 page commits, so the call returns true although its completion reports success as
  // false.
  EXPECT_TRUE(view.RunNavigation("https://ok.test/", 404));
  ASSERT_EQ(done.size(), 2u);
  EXPECT_EQ(done[0].status, WebErrorStatus::kOperationCanceled);
  EXPECT_FALSE(done[1].success);
  EXPECT_EQ(view.Source(), "https://ok.test/");
}

}  // namespace
}  // namespace zplatform::browser
