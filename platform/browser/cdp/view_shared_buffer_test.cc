// A page's shared buffer across the process boundary: a region posted to an isolated page, its
// transport worker and socket, with the page spinning on header words as it would on shared
// memory.
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "platform/browser/cdp/cdp_web_view.h"
#include "platform/browser/messages.h"
#include "platform/browser/testing/loopback_server.h"
#include "platform/browser/testing/shared_buffer_fixture.h"

namespace zplatform::browser {
namespace {

using testing::SharedBufferTest;
using testing::kPartBytes;
using testing::kPartOffset;
using testing::kRingBegin;
using testing::kRingEnd;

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

// 60 Hz ticks by count: a page spinning through them (its main thread never yields) sees them
// change; ticks the page had no time to see may merge, never go back.
TEST_F(SharedBufferTest, APageSpinningThroughThreeHundredTicksSeesThemChange) {
  ASSERT_TRUE(Post("{}").ok());
  ASSERT_EQ(Wait("!!window.i32"), true);
  // The page echoes each value it sees into its own word 9; the host writes the next tick only
  // once the echo is back, so every tick must reach the spinning page, in order.
  Eval("setTimeout(() => { let last = 0, changes = 0, back = 0;"
       " while (last !== 300) { const v = Atomics.load(i32, 5);"
       "   if (v !== last) { if (v < last) ++back; ++changes; last = v; Atomics.store(i32, 9, v); Atomics.notify(i32, 9); } }"
       " chrome.webview.postMessage({changes, back}); }, 0); 1");
  for (uint32_t tick = 1; tick <= 300; ++tick) {
    region_->StoreWord(5, tick);
    region_->Publish();
    ASSERT_EQ(region_->WaitWordChange(9, tick - 1, std::chrono::steady_clock::now() + testing::kPatience), tick);
  }
  ASSERT_TRUE(Run([&] { return !messages_.empty(); }));
  const Json seen = Json::parse(messages_.back().json);
  EXPECT_EQ(seen["back"], 0);
  EXPECT_EQ(seen["changes"], 300);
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
