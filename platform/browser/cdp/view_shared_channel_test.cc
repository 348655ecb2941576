// The shared buffer's two transports, the loopback socket and the DevTools fallback, under the
// same spinning page: part hand-shakes and flush/reply ordering.
#include <gtest/gtest.h>

#include <atomic>
#include <span>
#include <string>
#include <vector>

#include "platform/browser/cdp/cdp_web_view.h"
#include "platform/browser/messages.h"
#include "platform/browser/testing/shared_buffer_fixture.h"

namespace zplatform::browser {
namespace {

using testing::kPartBytes;
using testing::kPartOffset;
using testing::kRingBegin;
using testing::kSlotOffset;
using testing::SharedBufferTest;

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
// the bytes the host wrote before posting it. Every third total and the next carry a frame end's
// flag in their fraction (n.5, n.25), which leaves the words those of n.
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
        chrome.webview.postMessage(total + [0, 0.5, 0.25][sent % 3]);
        ++sent;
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
  int flagged = 0;
  std::string done;
  const auto view = region_->View();
  size_t handled_before = 0;
  const auto step = [&] {
    for (; handled < messages_.size(); ++handled) {
      const std::string& text = messages_[handled].json;
      if (text.empty() || text[0] == '{') {
        done = text;
        continue;
      }
      const uint32_t total = static_cast<uint32_t>(std::stod(text));
      flagged += text.find('.') != std::string::npos ? 1 : 0;
      for (uint32_t j = total - 4; j < total; ++j) {
        const uint32_t seen = std::atomic_ref<const uint32_t>(view[kRingBegin + j % 256]).load(std::memory_order_relaxed);
        if (seen != j + 1) ++ring_bad;
      }
      const uint32_t n = total / 4;
      region_->WriteBytes(kSlotOffset + (n % 64) * 4, std::as_bytes(std::span(&n, 1)));
      region_->Publish();
      EXPECT_TRUE(view_->PostJson(R"({"n":)" + std::to_string(n) + "}", std::nullopt));
    }
    return !done.empty() || handled > handled_before;
  };
  // Ten thousand round trips take minutes on a loaded machine: only rounds that stop coming fail.
  while (done.empty()) {
    ASSERT_TRUE(Run(step)) << "no message for a while after " << handled;
    handled_before = handled;
  }
  EXPECT_EQ(ring_bad, 0);
  EXPECT_EQ(flagged, kRounds * 2 / 3);
  EXPECT_EQ(done, R"({"bad":0})");
  EXPECT_EQ(handled, kRounds + 1u);
}

}  // namespace
}  // namespace zplatform::browser
