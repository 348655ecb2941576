// A view in a real headless browser: document scripts, page messages both ways, navigation and
// its policy, the virtual host, titles, popups, reloads and failures. One browser for the file.
#include <gtest/gtest.h>

#include <memory>

#include "platform/browser/browser.h"
#include "platform/browser/testing/browser_fixture.h"
#include "platform/browser/testing/loopback_server.h"
#include "platform/browser/testing/view_test_base.h"

namespace zplatform::browser {
namespace {

using testing::BrowserFixture;
using testing::HttpAnswer;
using testing::LoopbackServer;

class ViewTest : public testing::ViewTest {
 protected:
  static void SetUpTestSuite() { StartBrowser(""); }
};



TEST_F(ViewTest, DocumentScriptsRunBeforePageScriptsInOrder) {
  ASSERT_TRUE(view_->AddScriptOnDocumentCreated("window.__order = ['caller:' + typeof chrome.webview];",
                                                &fixture_->pump()).ok());
  ASSERT_TRUE(view_->AddScriptOnDocumentCreated("window.__order.push('second');", &fixture_->pump()).ok());
  LoopbackServer server;
  server.Add("/", HttpAnswer{200, "text/html", "<script>window.__order.push('page')</script>"});
  EXPECT_TRUE(Go(server.Origin() + "/").success);
  EXPECT_EQ(Eval("window.__order"), Json({"caller:object", "second", "page"}));
  // The binding stays in the shim's closure.
  EXPECT_EQ(Eval("Object.getOwnPropertyNames(globalThis).filter(n => n.startsWith('__zwPost')).length"), 0);
}

TEST_F(ViewTest, PageMessagesCarryTheCommittedAddressAndOnlyTheMainDocumentSpeaks) {
  LoopbackServer server;
  server.Add("/frame", HttpAnswer{200, "text/html",
                                  "<script>chrome.webview.postMessage({from: 'frame'})</script>"});
  server.Add("/", HttpAnswer{200, "text/html", "<iframe src='/frame'></iframe>"});
  ASSERT_TRUE(Go(server.Origin() + "/?q=1").success);
  ASSERT_TRUE(Wait("document.querySelector('iframe').contentDocument.readyState === 'complete'"));
  Eval("history.pushState(null, '', '/elsewhere#x'); chrome.webview.postMessage({s: 'a\"b\\\\c\\u2028d'}); 1");
  ASSERT_TRUE(Run([&] { return !messages_.empty(); }));
  ASSERT_EQ(messages_.size(), 1u);  // the frame's message was dropped
  EXPECT_EQ(messages_[0].source, server.Origin() + "/elsewhere#x");
  EXPECT_EQ(Json::parse(messages_[0].json), Json({{"s", "a\"b\\c\u2028d"}}));
  EXPECT_EQ(view_->Source(), server.Origin() + "/elsewhere#x");
}

TEST_F(ViewTest, HostMessagesArriveIntactAndNonJsonOrAGoneDocumentIsRefused) {
  ASSERT_TRUE(GoString("<script>window.got = []; chrome.webview.addEventListener('message', e => got.push(e.data));</script>").success);
  ASSERT_TRUE(Run([&] { return view_->CurrentDocument().has_value(); }));
  const auto document = view_->CurrentDocument();
  const std::string tricky = R"({"q":"\"');alert(1)//","b":"\\","l":"\u2028\u2029","n":[1,null,true]})";
  EXPECT_TRUE(view_->PostJson(tricky, document));
  EXPECT_TRUE(view_->PostJson("\"just a string\"", std::nullopt));
  EXPECT_FALSE(view_->PostJson("alert(1)", std::nullopt));
  EXPECT_FALSE(view_->PostJson("{\"a\":", std::nullopt));
  EXPECT_EQ(Wait("got.length === 2 && got"), Json({Json::parse(tricky), "just a string"}));
  ASSERT_TRUE(GoString("<p>next</p>").success);
  ASSERT_TRUE(Run([&] { return view_->CurrentDocument() && view_->CurrentDocument() != document; }));
  EXPECT_FALSE(view_->PostJson("{}", document));
}

TEST_F(ViewTest, LoneSurrogatesFromTheBrowserArriveAsReplacementCharacters) {
  ASSERT_TRUE(GoString("<p>text</p>").success);
  EXPECT_EQ(Eval("'a\\ud800b\\udc00c\\ud83d\\ude00'"),
            "a\xEF\xBF\xBD" "b\xEF\xBF\xBD" "c\xF0\x9F\x98\x80");
}

}  // namespace
}  // namespace zplatform::browser
