// A page's shared buffer across the process boundary: a region posted to an isolated page, its
// transport worker and socket, with the page spinning on header words as it would on shared
// memory.
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "platform/browser/cdp/cdp_web_view.h"
#include "platform/browser/messages.h"
#include "platform/browser/testing/loopback_server.h"
#include "platform/browser/testing/view_test_base.h"

namespace zplatform::browser {
namespace {

constexpr size_t kRingBegin = 64;
constexpr size_t kRingEnd = 64 + 256;
// After the ring: 64 reply slots, then the parts of a transfer.
constexpr size_t kSlotOffset = (kRingEnd + 256) * 4;
constexpr size_t kPartOffset = kSlotOffset + 64 * 4;
constexpr size_t kPartBytes = 16 * 1024;
constexpr size_t kBytes = kPartOffset + kPartBytes;

class SharedBufferTest : public testing::ViewTest {
 protected:
  static void SetUpTestSuite() { StartBrowser(""); }

  void SetUp() override {
    ASSERT_NE(fixture_, nullptr);
    auto view = fixture_->browser().CreateView(&fixture_->pump(), ViewOptions{.shared_buffer = true});
    ASSERT_TRUE(view.ok()) << view.error().Text();
    view_ = std::move(view).value();
    Listen();
    cdp().SetTransportForTesting(Transport());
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

  virtual CdpWebView::TransportTesting Transport() const { return {}; }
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

// The same page over the loopback socket and over the DevTools fallback the test setting forces.
class ChannelTest : public SharedBufferTest, public ::testing::WithParamInterface<bool> {
 protected:
  CdpWebView::TransportTesting Transport() const override { return {.devtools = GetParam()}; }
  std::string Kind() const { return GetParam() ? "devtools" : "socket"; }
};

INSTANTIATE_TEST_SUITE_P(Channels, ChannelTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "DevTools" : "Socket"; });

// A snapshot's hand-shake: the host writes a part and stores its number, the spinning page
// checks the part's bytes once it sees the number and acknowledges in a word it owns.
TEST_P(ChannelTest, ASpinningPageAcknowledgesEachOfThirtyTwoParts) {
  ASSERT_TRUE(Post("{}").ok());
  ASSERT_EQ(Wait("!!window.i32"), true);
  EXPECT_EQ(cdp().TransportKindForTesting(), Kind());
  Eval("setTimeout(() => { const u8 = new Uint8Array(buf); let bad = 0;"
       " for (let k = 1; k <= 32; ++k) {"
       "   while (Atomics.load(i32, 4) !== k) {}"
       "   for (let i = 0; i < " + std::to_string(kPartBytes) + "; ++i) {"
       "     if (u8[" + std::to_string(kPartOffset) + " + i] !== ((k * 7 + i) & 255)) { ++bad; break; } }"
       "   Atomics.store(i32, 12, k); Atomics.notify(i32, 12); }"
       " chrome.webview.postMessage({bad}); }, 0); 1");
  std::vector<std::byte> part(kPartBytes);
  for (uint32_t k = 1; k <= 32; ++k) {
    for (size_t i = 0; i < part.size(); ++i) part[i] = static_cast<std::byte>((k * 7 + i) & 255);
    region_->WriteBytes(kPartOffset, part);
    region_->StoreWord(4, k);
    region_->Publish();
    ASSERT_EQ(region_->WaitWordChange(12, k - 1, std::chrono::steady_clock::now() + testing::kPatience), k)
        << "part " << k;
  }
  ASSERT_TRUE(Run([&] { return !messages_.empty(); }));
  EXPECT_EQ(messages_.back().json, R"({"bad":0})");
  EXPECT_EQ(lines_, std::vector<std::string>(GetParam() ? 1 : 0, msg::TransportOverDevTools(msg::kForcedFallback)));
}

// Rounds with 32 in flight: each flush must find its ring words in the mirror, and each reply
// the bytes the host wrote before posting it.
TEST_P(ChannelTest, FlushesAndRepliesNeverOvertakeTheirDataInTenThousandRounds) {
  ASSERT_TRUE(Post("{}").ok());
  ASSERT_EQ(Wait("!!window.i32"), true);
  constexpr int kRounds = 10000;
  Eval(R"(
    (() => {
      const ring = new Uint32Array(buf), slots = new Int32Array(buf, )" + std::to_string(kSlotOffset) + R"(, 64);
      let total = 0, sent = 0, got = 0, bad = 0;
      const round = () => {
        for (let i = 0; i < 4; ++i, ++total) ring[64 + total % 256] = total + 1;
        ++sent;
        chrome.webview.postMessage(total);
      };
      chrome.webview.addEventListener('message', e => {
        if (typeof e.data !== 'object' || !('n' in e.data)) return;
        const n = e.data.n, v = Atomics.load(slots, n % 64);
        if (v < n || v % 64 !== n % 64) ++bad;
        if (++got === )" + std::to_string(kRounds) + R"() chrome.webview.postMessage({bad});
        else if (sent < )" + std::to_string(kRounds) + R"() round();
      });
      for (let i = 0; i < 32; ++i) round();
      return 1;
    })())");
  size_t handled = 0;
  int ring_bad = 0;
  std::string done;
  const auto view = region_->View();
  ASSERT_TRUE(Run([&] {
    for (; handled < messages_.size(); ++handled) {
      const std::string& text = messages_[handled].json;
      if (text.empty() || text[0] == '{') {
        done = text;
        continue;
      }
      const uint32_t total = static_cast<uint32_t>(std::stoul(text));
      for (uint32_t j = total - 4; j < total; ++j) {
        const uint32_t seen = std::atomic_ref<const uint32_t>(view[kRingBegin + j % 256]).load(std::memory_order_relaxed);
        if (seen != j + 1) ++ring_bad;
      }
      const uint32_t n = total / 4;
      region_->WriteBytes(kSlotOffset + (n % 64) * 4, std::as_bytes(std::span(&n, 1)));
      region_->Publish();
      EXPECT_TRUE(view_->PostJson(R"({"n":)" + std::to_string(n) + "}", std::nullopt));
    }
    return !done.empty();
  }));
  EXPECT_EQ(ring_bad, 0);
  EXPECT_EQ(done, R"({"bad":0})");
  EXPECT_EQ(handled, kRounds + 1u);
}

// 60 Hz ticks by count: a page spinning through them (its main thread never yields) sees them
// change; ticks the page had no time to see may merge, never go back.
TEST_F(SharedBufferTest, APageSpinningThroughThreeHundredTicksSeesThemChange) {
  ASSERT_TRUE(Post("{}").ok());
  ASSERT_EQ(Wait("!!window.i32"), true);
  Eval("setTimeout(() => { let last = 0, changes = 0, back = 0;"
       " while (last !== 300) { const v = Atomics.load(i32, 5);"
       "   if (v !== last) { if (v < last) ++back; ++changes; last = v; } }"
       " chrome.webview.postMessage({changes, back}); }, 0); 1");
  for (uint32_t tick = 1; tick <= 300; ++tick) {
    region_->StoreWord(5, tick);
    region_->Publish();
    std::this_thread::sleep_for(std::chrono::microseconds(16667));  // pacing only; nothing is timed
  }
  ASSERT_TRUE(Run([&] { return !messages_.empty(); }));
  const Json seen = Json::parse(messages_.back().json);
  EXPECT_EQ(seen["back"], 0);
  // About 300 on an idle machine; a loaded one merges some.
  EXPECT_GE(seen["changes"].get<int>(), 100);
  EXPECT_LE(seen["changes"].get<int>(), 300);
}

// The loopbackNetwork grant lets every script of the origin reach every loopback port: it ends
// once the transport's socket is open, and the open socket carries on.
TEST_F(SharedBufferTest, TheLoopbackGrantEndsOnceTheSocketIsOpenAndTheSocketCarriesOn) {
  testing::LoopbackServer other;
  other.Add("/", testing::HttpAnswer{200, "text/plain", "x"});
  ASSERT_TRUE(Post("{}").ok());
  ASSERT_EQ(Wait("!!window.i32"), true);
  ASSERT_EQ(cdp().TransportKindForTesting(), "socket");
  EXPECT_EQ(Wait("fetch('" + other.Origin() + "/', {mode: 'no-cors'}).then(() => false, () => true)"), true);
  region_->StoreWord(2, 41);
  region_->Publish();
  EXPECT_EQ(Wait("Atomics.load(i32, 2) === 41"), true);
  Eval("chrome.webview.postMessage('after')");
  ASSERT_TRUE(Run([&] { return !messages_.empty(); }));
  EXPECT_EQ(messages_.back().json, "\"after\"");
  EXPECT_TRUE(other.Requests().empty());
}

// A socket that never connects: the worker switches to the DevTools channel, says so once, and
// nothing of the token reaches a log line or the host's stderr.
TEST_F(SharedBufferTest, AFailedSocketFallsBackToDevToolsWithoutShowingTheToken) {
  cdp().SetTransportForTesting({.socket_refused = true, .socket_limit = std::chrono::milliseconds(200)});
  ::testing::internal::CaptureStderr();
  region_->StoreWord(2, 5);
  region_->Publish();
  ASSERT_TRUE(Post(R"({"layout":2})").ok());
  EXPECT_EQ(Wait("window.i32 && JSON.stringify([window.extra, i32[2]])"), R"([{"layout":2},5])");
  EXPECT_EQ(cdp().TransportKindForTesting(), "devtools");
  Eval("new Uint32Array(buf).set([21, 22], 64); chrome.webview.postMessage(2); 1");
  ASSERT_TRUE(Run([&] { return !messages_.empty(); }));
  EXPECT_EQ(messages_.back().json, "2");
  EXPECT_EQ(region_->View()[65], 22u);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(lines_, std::vector<std::string>{msg::TransportOverDevTools(msg::kSocketLate)});
  const std::regex token("[0-9a-f]{32}|/t/");
  for (const std::string& text : lines_) EXPECT_FALSE(std::regex_search(text, token)) << text;
  EXPECT_FALSE(std::regex_search(err, token)) << err;
}

}  // namespace
}  // namespace zplatform::browser
