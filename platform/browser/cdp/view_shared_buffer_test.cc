// A page's shared buffer across the process boundary: a region posted to an isolated page, its
// transport worker and socket, with the page spinning on header words as it would on shared
// memory.
#include <gtest/gtest.h>

#include "platform/browser/cdp/cdp_web_view.h"
#include "platform/browser/testing/view_test_base.h"

namespace zplatform::browser {
namespace {

constexpr size_t kRingBegin = 64;
constexpr size_t kRingEnd = 64 + 256;
constexpr size_t kBytes = (kRingEnd + 256) * 4;

class SharedBufferTest : public testing::ViewTest {
 protected:
  static void SetUpTestSuite() { StartBrowser(""); }

  void SetUp() override {
    ASSERT_NE(fixture_, nullptr);
    auto view = fixture_->browser().CreateView(&fixture_->pump(), ViewOptions{.shared_buffer = true});
    ASSERT_TRUE(view.ok()) << view.error().Text();
    view_ = std::move(view).value();
    Listen();
    auto region = shared::MirroredRegion::Create(kBytes);
    ASSERT_TRUE(region.ok());
    region_ = std::move(region).value();
    folder_.Write("index.html",
                  "<title>p</title><script>"
                  "chrome.webview.addEventListener('sharedbufferreceived', e => {"
                  "  window.buf = e.getBuffer(); window.extra = e.additionalData;"
                  "  window.i32 = new Int32Array(window.buf); });"
                  "chrome.webview.addEventListener('message', e => { (window.got ||= []).push(e.data); });"
                  "</script>");
    ASSERT_TRUE(view_->SetVirtualHostMapping("game.example", folder_.path(), &fixture_->pump()).ok());
    ASSERT_EQ(Go("https://game.example/index.html").status, WebErrorStatus::kNone);
  }
  void TearDown() override {
    view_.reset();
    region_.reset();
  }

  CdpWebView& cdp() { return static_cast<CdpWebView&>(*view_); }
  zb::Status Post(const std::string& json) {
    return cdp().PostSharedRegion(*region_, {kRingBegin, kRingEnd, {9, 12}}, json, &fixture_->pump());
  }

  testing::TempFolder folder_;
  std::unique_ptr<shared::MirroredRegion> region_;
};

TEST_F(SharedBufferTest, ASpinningPageSeesHostWritesAndItsRingAndMessagesReachTheHost) {
  region_->StoreWord(2, 5);  // before the post: the header a new document is shown
  region_->Publish();
  ASSERT_TRUE(Post(R"({"layout":1})").ok());
  EXPECT_EQ(Wait("window.i32 && JSON.stringify([window.extra, i32[2]])"), R"([{"layout":1},5])");

  // The page spins on word 2 with its main thread blocked; the worker keeps the buffer current.
  Eval("setTimeout(() => { while (Atomics.load(i32, 2) !== 6) {} "
       "new Uint32Array(buf).set([11, 12, 13], 64); chrome.webview.postMessage(3); }, 0); 1");
  region_->StoreWord(2, 6);
  region_->Publish();
  ASSERT_TRUE(Run([&] { return !messages_.empty(); }));
  EXPECT_EQ(messages_[0].json, "3");
  EXPECT_EQ(messages_[0].source, "https://game.example/index.html");
  const auto view = region_->View();
  EXPECT_EQ((std::vector<uint32_t>{view[64], view[65], view[66]}), (std::vector<uint32_t>{11, 12, 13}));

  // A page-owned word wakes the host's wait; a host post arrives after the bytes before it.
  Eval("Atomics.store(i32, 9, 77); Atomics.notify(i32, 9); 1");
  EXPECT_EQ(region_->WaitWordChange(9, 0, std::chrono::steady_clock::now() + testing::kPatience), 77u);
  const std::string bytes = "zz";
  region_->WriteBytes(1200, {reinterpret_cast<const std::byte*>(bytes.data()), 2});
  region_->Publish();
  EXPECT_TRUE(view_->PostJson(R"({"reply":1})", std::nullopt));
  EXPECT_EQ(Wait("window.got && JSON.stringify([window.got, new Uint8Array(buf)[1200]])"),
            R"([[{"reply":1}],122])");
}

// A second post to a document that has a transport is only announced; a new document drops the
// transport, and the next post starts another worker that works as the first did.
TEST_F(SharedBufferTest, AProbeBesideTheBufferAndANavigationEachKeepOneTransport) {
  ASSERT_TRUE(Post(R"({"n":1})").ok());
  EXPECT_EQ(Wait("window.extra && window.extra.n"), 1);
  auto probe = shared::MirroredRegion::Create(4096);
  ASSERT_TRUE(probe.ok());
  ASSERT_TRUE(cdp().PostSharedRegion(**probe, {kRingBegin, kRingEnd, {9, 12}}, R"({"n":2})",
                                     &fixture_->pump()).ok());
  EXPECT_EQ(Wait("window.extra.n === 2 && window.buf.byteLength"), 4096);
  EXPECT_TRUE(region_->attached());
  EXPECT_FALSE((*probe)->attached());
  Eval("chrome.webview.postMessage('still')");
  ASSERT_TRUE(Run([&] { return !messages_.empty(); }));
  EXPECT_EQ(messages_.back().json, "\"still\"");

  ASSERT_EQ(Go("https://game.example/index.html").status, WebErrorStatus::kNone);
  EXPECT_FALSE(region_->attached());
  region_->StoreWord(2, 9);
  region_->Publish();
  ASSERT_TRUE(Post(R"({"n":3})").ok());
  EXPECT_EQ(Wait("window.i32 && JSON.stringify([window.extra.n, i32[2]])"), "[3,9]");
  EXPECT_TRUE(region_->attached());
  messages_.clear();
  Eval("chrome.webview.postMessage('again')");
  ASSERT_TRUE(Run([&] { return !messages_.empty(); }));
  EXPECT_EQ(messages_.back().json, "\"again\"");
}

TEST_F(SharedBufferTest, ABufferTooLargeForThePageFailsThePost) {
  auto huge = shared::MirroredRegion::Create(size_t{32} << 30);
  ASSERT_TRUE(huge.ok()) << huge.error().Text();
  const auto status = cdp().PostSharedRegion(**huge, {kRingBegin, kRingEnd, {9, 12}}, "{}", &fixture_->pump());
  ASSERT_FALSE(status.ok());
  EXPECT_TRUE(status.error().message.starts_with("PostSharedBufferToScript: ")) << status.error().message;
}

}  // namespace
}  // namespace zplatform::browser
