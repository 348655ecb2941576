// One run in a real headless browser: the shared buffer's transport over the loopback socket
// against its DevTools fallback, and its message round trip against the plain binding's. Prints
// each figure beside the design's measurements and the ratios with their targets; asserts
// nothing.
//   round trip page -> host -> page: socket / binding             (target at most 0.5x)
//   64 KB page -> host, 64 KB host -> page, 8 MB in 32 acknowledged parts: socket / DevTools
//                                                                 (target at least 1.5x the rate)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/browser/cdp/cdp_web_view.h"
#include "platform/browser/testing/browser_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace zbr = zplatform::browser;
using zbr::Json;

// Ring bounds and the two word positions count 32-bit words, while the part's offset and the sizes
// count bytes. The page script repeats 64, 65536, 4 and 12 as literals, so both sides must change
// together.
constexpr size_t kRingBegin = 64;
constexpr size_t kRingWords = 64 * 1024;  // 256 KB
constexpr size_t kRingEnd = kRingBegin + kRingWords;
// Leaves 64 words free after the ring: (65600 + 64) * 4 puts the part at byte 262656.
constexpr size_t kPartOffset = (kRingEnd + 64) * 4;
constexpr size_t kPartBytes = 256 * 1024;
constexpr size_t kBytes = kPartOffset + kPartBytes;
constexpr size_t kPageWord = 12;  // the page's acknowledgement
constexpr size_t kHostWord = 4;   // the host's sequence number

// Sorts its own copy. An even count yields the upper of the two middle values, so four samples
// give the third; no samples give 0, which stands for a missing figure.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// One view with a buffer (or none) and the page's script in place.
struct Page {
  std::unique_ptr<zbr::WebView> view;
  std::unique_ptr<zbr::shared::MirroredRegion> region;
  std::vector<std::string> messages;
  bool loaded = false;
};

// The page's half of each measurement. In pageToHost the index wraps at the ring's size: a flush
// of 65536 bytes is 16384 words, so the fifth flush starts again at word 64. The work of
// acknowledge is put off with setTimeout because its loop holds the page's thread; run directly,
// it would keep the evaluation from returning while the host waits for that before writing the
// first number.
const char* kScript = R"(<script>
chrome.webview.addEventListener('sharedbufferreceived', e => {
  window.buf = e.getBuffer(); window.i32 = new Int32Array(window.buf); });
chrome.webview.addEventListener('message', e => { if (window.onHost) window.onHost(e.data); });
const finish = (v) => { window.onHost = null; chrome.webview.postMessage({done: v}); };
// Round trips timed by the page: each waits for the host's echo.
window.roundTrips = (n) => {
  const ms = []; let start = 0, i = 0;
  window.onHost = () => { ms.push(performance.now() - start); if (++i === n) finish(ms); else go(); };
  const go = () => { start = performance.now(); chrome.webview.postMessage({t: 'ping', i}); };
  go();
};
// Ring words up to the ring's size, each flush acknowledged by the host's echo.
window.pageToHost = (bytes, n) => {
  const words = bytes / 4, ring = new Uint32Array(buf); let total = 0, i = 0;
  const t0 = performance.now();
  window.onHost = () => { if (++i === n) finish(performance.now() - t0); else go(); };
  const go = () => { for (let k = 0; k < words; ++k, ++total) ring[64 + total % )" "65536" R"(] = total; chrome.webview.postMessage(total); };
  go();
};
// Spins on the host's sequence word and acknowledges each in the word it owns.
window.acknowledge = (n) => setTimeout(() => {
  for (let k = 1; k <= n; ++k) { while (Atomics.load(i32, 4) !== k) {} Atomics.store(i32, 12, k); Atomics.notify(i32, 12); }
}, 0);
</script>)";

bool Open(zbr::testing::BrowserFixture& fixture, Page& page, const std::string& folder, bool buffer,
          bool devtools) {
  auto made = fixture.browser().CreateView(&fixture.pump(), zbr::ViewOptions{.shared_buffer = buffer});
  if (!made.ok()) return false;
  page.view = std::move(made).value();
  // The handlers refer to the caller's Page, so it must stay where it is while they can still be
  // called.
  page.view->SetEvents({.message = [&page](const zbr::WebMessage& m) { page.messages.push_back(m.json); },
                        .navigation_completed = [&page](const zbr::NavigationCompleted&) { page.loaded = true; }});
  if (!page.view->SetVirtualHostMapping("bench.example", folder, &fixture.pump()).ok()) return false;
  page.view->Navigate("https://bench.example/index.html");
  if (!fixture.RunUntil([&] { return page.loaded && page.view->CurrentDocument(); })) return false;
  if (!buffer) return true;
  // Unchecked cast: the transport switch is not part of WebView, so this relies on the browser
  // creating CdpWebView objects.
  auto& cdp = static_cast<zbr::CdpWebView&>(*page.view);
  // Must come before the post, which starts the transport. With devtools false the view keeps its
  // normal order: the socket first, DevTools if that cannot be had.
  cdp.SetTransportForTesting({.devtools = devtools});
  auto region = zbr::shared::MirroredRegion::Create(kBytes);
  if (!region.ok()) return false;
  page.region = std::move(region).value();
  if (!cdp.PostSharedRegion(*page.region, {kRingBegin, kRingEnd, {9, kPageWord}}, "{}", &fixture.pump()).ok()) {
    return false;
  }
  // A successful post does not show that the page holds the buffer yet; i32 exists only once its
  // sharedbufferreceived listener has run.
  return fixture.RunUntil([&] {
    auto v = fixture.Eval(*page.view, "window.i32 ? 1 : 0");
    return v.ok() && *v == 1;
  });
}

// Runs `expression` while echoing every page message until the page posts {done}; its value.
Json Drive(zbr::testing::BrowserFixture& fixture, Page& page, const std::string& expression) {
  // A {done} left from an earlier run would otherwise be taken as this run's result.
  page.messages.clear();
  page.view->CallProtocol("Runtime.evaluate", Json({{"expression", expression + "; 0"}}).dump(), &fixture.pump());
  // Lives outside the polled lambda, so a message is echoed once however often the condition is
  // tested.
  size_t handled = 0;
  Json result;
  fixture.RunUntil([&] {
    for (; handled < page.messages.size(); ++handled) {
      // Parsing without exceptions: text that is not JSON becomes a value that is no object, and
      // is echoed like a ping.
      const Json m = Json::parse(page.messages[handled], nullptr, false);
      if (m.is_object() && m.contains("done")) {
        result = m["done"];
      } else {
        // Only the arrival counts, as the page's onHost handlers ignore the data.
        page.view->PostJson("0", std::nullopt);
      }
    }
    return !result.is_null();
  });
  // Still null if the wait ended without {done}; callers test the type and leave their figure at
  // 0.
  return result;
}

// Host -> page: `n` writes of `bytes`, each acknowledged by the spinning page. Seconds.
double HostToPage(zbr::testing::BrowserFixture& fixture, Page& page, size_t bytes, uint32_t n) {
  page.region->StoreWord(kHostWord, 0);
  page.region->Publish();
  fixture.Eval(*page.view, "Atomics.store(i32, 12, 0); Atomics.notify(i32, 12); window.acknowledge(" +
                               std::to_string(n) + "); 0");
  // The mirror shows the page's reset before the first part goes.
  const auto limit = Clock::now() + std::chrono::seconds(30);
  // Without this wait, a run that follows one of 64 parts could still read 64 in the mirror. The
  // first wait below, which expects a change from 0 to 1, would then see 64 and give up.
  for (uint32_t seen = page.region->LoadWord(kPageWord); seen != 0 && Clock::now() < limit;) {
    seen = page.region->WaitWordChange(kPageWord, seen, limit);
  }
  std::vector<std::byte> data(bytes, std::byte{7});
  const auto start = Clock::now();
  for (uint32_t k = 1; k <= n; ++k) {
    page.region->WriteBytes(kPartOffset, data);
    page.region->StoreWord(kHostWord, k);
    page.region->Publish();
    // One part at a time: the page spins until the word equals exactly k, so writing k + 1 before
    // k was seen would leave it spinning. A timeout or an unexpected value returns 0, which
    // callers take as no figure.
    if (page.region->WaitWordChange(kPageWord, k - 1, Clock::now() + std::chrono::seconds(30)) != k) return 0;
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// A field left at 0 means that its measurement did not finish.
struct Figures {
  double round_trip_ms = 0;
  double page_to_host_mbs = 0;
  double host_to_page_mbs = 0;
  double snapshot_ms = 0;
};

Figures Measure(zbr::testing::BrowserFixture& fixture, Page& page) {
  Figures f;
  const Json rt = Drive(fixture, page, "window.roundTrips(420)");
  std::vector<double> ms = rt.is_array() ? rt.get<std::vector<double>>() : std::vector<double>{};
  // Of 420 trips 400 remain; a run with 20 or fewer is kept whole.
  if (ms.size() > 20) ms.erase(ms.begin(), ms.begin() + 20);  // warm-up
  f.round_trip_ms = Median(ms);
  constexpr int kMessages = 64;
  const Json up = Drive(fixture, page, "window.pageToHost(65536, " + std::to_string(kMessages) + ")");
  // Bytes to MB over milliseconds to seconds: 64 messages are 4.19 MB, so 42 ms gives about 100
  // MB/s.
  if (up.is_number() && up.get<double>() > 0) f.page_to_host_mbs = kMessages * 65536 / 1e6 / (up.get<double>() / 1e3);
  const double down = HostToPage(fixture, page, 65536, kMessages);
  if (down > 0) f.host_to_page_mbs = kMessages * 65536 / 1e6 / down;
  // 32 parts of 256 KB make the 8 MB, reported as total time and not as a rate.
  const double snap = HostToPage(fixture, page, kPartBytes, 32);
  f.snapshot_ms = snap * 1e3;
  return f;
}

}  // namespace

int main() {
  zbr::testing::BrowserFixture fixture;
  if (auto s = fixture.Start("--disable-features=WebGPUService"); !s.ok()) {
    std::fprintf(stderr, "browser: %s\n", s.error().Text().c_str());
    return 1;
  }
  zbr::testing::TempFolder folder;
  folder.Write("index.html", kScript);
  // Declared after the fixture and the folder, so the views are destroyed before the browser and
  // the files they use.
  Page plain, socket, devtools;
  if (!Open(fixture, plain, folder.path(), false, false) || !Open(fixture, socket, folder.path(), true, false) ||
      !Open(fixture, devtools, folder.path(), true, true)) {
    std::fprintf(stderr, "could not open the bench's pages\n");
    return 1;
  }
  // The baseline: the same script and echo, but on a view without a shared buffer. The warm-up cut
  // matches the one in Measure, so that the medians compare.
  const Json plain_rt = Drive(fixture, plain, "window.roundTrips(420)");
  std::vector<double> plain_ms = plain_rt.is_array() ? plain_rt.get<std::vector<double>>() : std::vector<double>{};
  if (plain_ms.size() > 20) plain_ms.erase(plain_ms.begin(), plain_ms.begin() + 20);
  const double binding_rt = Median(plain_ms);
  const Figures s = Measure(fixture, socket);
  const Figures d = Measure(fixture, devtools);

  std::printf("%-34s %12s %12s   %s\n", "", "socket", "DevTools", "design (socket / DevTools)");
  std::printf("%-34s %9.3f ms %9.3f ms   0.15-0.25 / 0.56-0.86 ms\n", "round trip page->host->page (median)",
              s.round_trip_ms, d.round_trip_ms);
  std::printf("%-34s %9.1f MB/s %7.1f MB/s   59-116 / 30-44 MB/s\n", "64 KB page -> host", s.page_to_host_mbs,
              d.page_to_host_mbs);
  std::printf("%-34s %9.1f MB/s %7.1f MB/s   96-136 / 32-81 MB/s\n", "64 KB host -> page", s.host_to_page_mbs,
              d.host_to_page_mbs);
  std::printf("%-34s %9.1f ms %9.1f ms   103-136 / 270-473 ms\n", "8 MB in 32 acknowledged parts", s.snapshot_ms,
              d.snapshot_ms);
  std::printf("binding round trip (no buffer): median %.3f ms\n", binding_rt);
  // Prints 0.00x when the divisor is missing, instead of dividing by zero.
  const auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
  std::printf("socket round trip / binding round trip: %.2fx (target at most 0.5x)\n",
              ratio(s.round_trip_ms, binding_rt));
  // The last ratio is turned round because its inputs are times: 360 ms over DevTools against 120
  // ms over the socket reads 3.00x, so higher is better in all three.
  std::printf("socket / DevTools rate: page->host %.2fx, host->page %.2fx, 8 MB %.2fx (target at least 1.5x)\n",
              ratio(s.page_to_host_mbs, d.page_to_host_mbs), ratio(s.host_to_page_mbs, d.host_to_page_mbs),
              ratio(d.snapshot_ms, s.snapshot_ms));
  return 0;
}
