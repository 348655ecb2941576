// A view in a real headless browser: document scripts, page messages both ways, navigation and
// its policy, the virtual host, titles, popups, reloads and failures. One browser for the file.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/browser/browser.h"
#include "platform/browser/cdp/cdp_web_view.h"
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

// The browser sends no binding call for a context that is gone (measured: neither for a removed
// frame nor for an old document's pagehide), so the call is queued as the browser would send it,
// through the layer's own event queue, naming real contexts of this view.
TEST_F(ViewTest, AMessageFromAGoneContextIsDropped) {
  auto* cdp = dynamic_cast<CdpWebView*>(view_.get());
  ASSERT_NE(cdp, nullptr);
  const auto binding_call = [&](int64_t context, const std::string& text) {
    fixture_->browser().Post({{"method", "Runtime.bindingCalled"},
                              {"sessionId", cdp->session_id()},
                              {"params",
                               {{"name", fixture_->browser().binding_name()},
                                {"payload", Json(text).dump()},
                                {"executionContextId", context}}}});
  };
  const auto texts = [&] {
    std::vector<std::string> out;
    for (const WebMessage& m : messages_) out.push_back(Json::parse(m.json).get<std::string>());
    return out;
  };
  LoopbackServer server;
  server.Add("/a", HttpAnswer{200, "text/html",
                              "<iframe src='/frame'></iframe>"
                              "<script>chrome.webview.postMessage('a')</script>"});
  server.Add("/frame", HttpAnswer{200, "text/html", "<p>frame</p>"});
  server.Add("/b", HttpAnswer{200, "text/html", "<script>chrome.webview.postMessage('b')</script>"});

  ASSERT_TRUE(Go(server.Origin() + "/a").success);
  ASSERT_TRUE(Run([&] { return messages_.size() == 1; }));
  ASSERT_TRUE(Wait("document.querySelector('iframe').contentDocument.readyState === 'complete'"));
  const std::optional<DocumentId> old_document = view_->CurrentDocument();
  ASSERT_TRUE(old_document.has_value());
  // A context of the frame, which goes with it.
  const Json tree =
      Json::parse(cdp->CallProtocol("Page.getFrameTree", "{}", &fixture_->pump()).value());
  const std::string frame_id = tree["frameTree"]["childFrames"][0]["frame"]["id"];
  const Json world = Json::parse(
      cdp->CallProtocol("Page.createIsolatedWorld", Json({{"frameId", frame_id}}).dump(),
                        &fixture_->pump())
          .value());
  const int64_t frame_context = world["executionContextId"];
  // The queued call is delivered like the browser's while its context is the current document.
  binding_call(*old_document, "queued while current");
  ASSERT_TRUE(Run([&] { return messages_.size() >= 2; }));
  EXPECT_EQ(messages_[1].source, server.Origin() + "/a");

  Eval("document.querySelector('iframe').remove(); 1");
  binding_call(frame_context, "from the removed frame");
  ASSERT_TRUE(Go(server.Origin() + "/b").success);
  const auto count_b = [&] {
    const auto all = texts();
    return std::count(all.begin(), all.end(), "b");
  };
  ASSERT_TRUE(Run([&] { return count_b() == 1; }));
  ASSERT_NE(view_->CurrentDocument(), old_document);
  binding_call(*old_document, "from the old document");
  binding_call(frame_context, "from the removed frame, later");
  view_->Reload();
  ASSERT_TRUE(Run([&] { return count_b() == 2; }));
  // The reload's document speaks; every call queued before its message was looked at first.
  ASSERT_EQ(texts(), (std::vector<std::string>{"a", "queued while current", "b", "b"}));
  EXPECT_EQ(messages_[3].source, server.Origin() + "/b");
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
