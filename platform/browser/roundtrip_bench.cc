// One run in a real headless browser: the median of a small page -> host -> page message round
// trip against the median of a bare Runtime.evaluate round trip on the same target. Prints the
// figures and their ratio (the aim is within 2.5x); asserts nothing.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "platform/browser/testing/browser_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace zbr = zplatform::browser;

double MedianMs(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main() {
  constexpr int kRounds = 400;
  zbr::testing::BrowserFixture fixture;
  if (auto s = fixture.Start("--disable-features=WebGPUService"); !s.ok()) {
    std::fprintf(stderr, "browser: %s\n", s.error().Text().c_str());
    return 1;
  }
  auto made = fixture.browser().CreateView(&fixture.pump());
  if (!made.ok()) {
    std::fprintf(stderr, "view: %s\n", made.error().Text().c_str());
    return 1;
  }
  zbr::WebView& view = **made;
  int received = 0;
  bool loaded = false;
  view.SetEvents({.message = [&](const zbr::WebMessage&) { ++received; },
                  .navigation_completed = [&](const zbr::NavigationCompleted&) { loaded = true; }});
  view.NavigateToString(
      "<script>chrome.webview.addEventListener('message', e => chrome.webview.postMessage(e.data));"
      "</script>");
  if (!fixture.RunUntil([&] { return loaded && view.CurrentDocument(); })) return 1;

  std::vector<double> message_ms, evaluate_ms;
  for (int i = 0; i < kRounds + 20; ++i) {
    const int before = received;
    const auto start = Clock::now();
    view.PostJson("{\"t\":\"ping\",\"n\":" + std::to_string(i) + "}", std::nullopt);
    if (!fixture.RunUntil([&] { return received > before; })) return 1;
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (i >= 20) message_ms.push_back(ms);  // the first rounds warm up
  }
  for (int i = 0; i < kRounds + 20; ++i) {
    const auto start = Clock::now();
    auto r = view.CallProtocol("Runtime.evaluate", "{\"expression\":\"0\"}", &fixture.pump());
    if (!r.ok()) return 1;
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (i >= 20) evaluate_ms.push_back(ms);
  }
  const double message = MedianMs(message_ms), evaluate = MedianMs(evaluate_ms);
  std::printf("page -> host -> page message round trip: median %.3f ms (%d rounds)\n", message, kRounds);
  std::printf("bare Runtime.evaluate round trip:        median %.3f ms (%d rounds)\n", evaluate, kRounds);
  std::printf("ratio %.2fx (aim: within 2.5x)\n", evaluate > 0 ? message / evaluate : 0.0);
  return 0;
}
