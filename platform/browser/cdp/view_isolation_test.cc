// Pages of a view made for a shared buffer are cross-origin isolated, whether the virtual host
// serves them or a remote server does, and still load their cross-origin assets.
#include <gtest/gtest.h>

#include "platform/browser/testing/loopback_server.h"
#include "platform/browser/testing/view_test_base.h"

namespace zplatform::browser {
namespace {

using testing::HttpAnswer;
using testing::LoopbackServer;

// A 1x1 PNG.
const std::string kPixel(
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x01"
    "\x00\x00\x00\x01\x08\x06\x00\x00\x00\x1f\x15\xc4\x89\x00\x00\x00\x0d\x49\x44\x41"
    "\x54\x78\x9c\x63\xf8\xcf\xc0\xf0\x1f\x00\x05\x00\x01\xff\x89\x99\x3d\x1d\x00\x00"
    "\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82",
    70);

class IsolationTest : public testing::ViewTest {
 protected:
  static void SetUpTestSuite() { StartBrowser(""); }

  void SetUp() override {
    ASSERT_NE(fixture_, nullptr);
    auto view = fixture_->browser().CreateView(&fixture_->pump(), ViewOptions{.shared_buffer = true});
    ASSERT_TRUE(view.ok()) << view.error().Text();
    view_ = std::move(view).value();
    Listen();
    assets_.Add("/pixel.png", HttpAnswer{200, "image/png", kPixel});
  }

  // A document the host fulfils has no address of its own, so the browser counts it as public and
  // refuses its requests to loopback servers (the test's second origin) without this grant, the
  // same the transport's socket needs.
  void GrantLoopback(const std::string& origin) {
    auto granted = fixture_->browser().Call(
        "Browser.grantPermissions", {{"permissions", {"loopbackNetwork"}}, {"origin", origin}}, "",
        &fixture_->pump());
    ASSERT_TRUE(granted.ok()) << granted.error().Text();
  }

  // What the page reports once its image has loaded or failed.
  Json Report() {
    return Wait("window.done && JSON.stringify({isolated: crossOriginIsolated, "
                "sab: typeof SharedArrayBuffer, image: window.done})");
  }
  std::string Page() const {
    return "<title>p</title><img src='" + assets_.Origin() + "/pixel.png' "
           "onload='window.done=\"loaded\"' onerror='window.done=\"failed\"'>";
  }

  LoopbackServer assets_;  // a second origin
};

TEST_F(IsolationTest, AVirtualHostPageIsIsolatedAndLoadsCrossOriginImages) {
  testing::TempFolder folder;
  folder.Write("index.html", Page());
  ASSERT_TRUE(view_->SetVirtualHostMapping("game.example", folder.path(), &fixture_->pump()).ok());
  ASSERT_NO_FATAL_FAILURE(GrantLoopback("https://game.example"));
  EXPECT_EQ(Go("https://game.example/index.html").status, WebErrorStatus::kNone);
  EXPECT_EQ(Report(), R"({"isolated":true,"sab":"function","image":"loaded"})");
}

TEST_F(IsolationTest, ARemotePageIsReservedIsolatedAndItsRedirectFollowed) {
  LoopbackServer site;
  site.Add("/", HttpAnswer{200, "text/html", Page()});
  site.Add("/moved", HttpAnswer{302, "text/html", "", {{"Location", "/"}}});
  ASSERT_NO_FATAL_FAILURE(GrantLoopback(site.Origin()));
  for (const std::string path : {"/", "/moved"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(Go(site.Origin() + path).status, WebErrorStatus::kNone);
    EXPECT_EQ(Report(), R"({"isolated":true,"sab":"function","image":"loaded"})");
    EXPECT_EQ(view_->Source(), site.Origin() + "/");
  }
}

// A remote page's own worker is re-served as the page is: isolated, it takes a SharedArrayBuffer
// from the page (postMessage refuses one to a worker that is not).
TEST_F(IsolationTest, ARemotePagesOwnWorkerIsIsolated) {
  LoopbackServer site;
  site.Add("/", HttpAnswer{200, "text/html",
                           "<script>const w = new Worker('/w.js');"
                           "w.onmessage = e => { window.worker = e.data; };"
                           "w.onerror = () => { window.worker = 'failed'; };"
                           "w.postMessage(new SharedArrayBuffer(8));</script>"});
  site.Add("/w.js", HttpAnswer{200, "text/javascript",
                               "onmessage = e => postMessage(JSON.stringify({isolated: self.crossOriginIsolated,"
                               " sab: e.data instanceof SharedArrayBuffer}));"});
  ASSERT_NO_FATAL_FAILURE(GrantLoopback(site.Origin()));
  EXPECT_EQ(Go(site.Origin() + "/").status, WebErrorStatus::kNone);
  EXPECT_EQ(Wait("window.worker"), R"({"isolated":true,"sab":true})");
}

TEST_F(IsolationTest, AnOrdinaryViewIsNotIsolated) {
  view_.reset();
  auto view = fixture_->browser().CreateView(&fixture_->pump());
  ASSERT_TRUE(view.ok());
  view_ = std::move(view).value();
  Listen();
  LoopbackServer site;
  site.Add("/", HttpAnswer{200, "text/html", Page()});
  EXPECT_EQ(Go(site.Origin() + "/").status, WebErrorStatus::kNone);
  EXPECT_EQ(Report(), R"({"isolated":false,"sab":"undefined","image":"loaded"})");
}

}  // namespace
}  // namespace zplatform::browser
