// One run each, in headless Chromium with a loopback launcher page: launcher::run from its call
// to "page loaded" against the browser layer alone starting a browser, making a view and loading
// the same page. Prints both and their ratio (the aim is at most 1.2x); asserts nothing.
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

#include "launcher/src/window/launcher_run.h"
#include "platform/browser/testing/browser_fixture.h"
#include "platform/browser/testing/loopback_server.h"
#include "platform/clock/clock.h"
#include "platform/window/headless/headless_event_loop.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace zbr = zplatform::browser;
namespace zbt = zplatform::browser::testing;
namespace zw = zplatform::window;

// Both runs pass these same switches, so the ratio compares two browsers started alike.
constexpr const char* kSwitches = "--disable-features=WebGPUService";

zbt::HttpAnswer Html(std::string body) {
  zbt::HttpAnswer answer;
  answer.body = std::move(body);
  return answer;
}
double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The baseline. The clock starts after the fixture is built but before the browser starts, so
// browser start, view creation and page load all count. Any step that fails gives no figure
// instead of a misleading one.
std::optional<double> LayerAlone(const std::string& url) {
  zbt::BrowserFixture fixture;
  const auto start = Clock::now();
  if (auto s = fixture.Start(kSwitches); !s.ok()) {
    std::fprintf(stderr, "browser: %s\n", s.error().Text().c_str());
    return std::nullopt;
  }
  auto made = fixture.browser().CreateView(&fixture.pump());
  if (!made.ok()) return std::nullopt;
  zbr::WebView& view = **made;
  bool loaded = false;
  zbr::ViewEvents events;
  events.navigation_completed = [&](const zbr::NavigationCompleted& c) {
    // Once set it stays set: a later failed navigation cannot undo a load already seen.
    loaded = loaded || c.success;
  };
  // The events are in place before the navigation, so its completion cannot be missed.
  view.SetEvents(std::move(events));
  view.Navigate(url);
  if (!fixture.RunUntil([&] { return loaded; })) return std::nullopt;
  return MsSince(start);
}

// The launcher call returns after the page has closed it, well past the load, so the time is taken
// inside the log callback when the "page loaded at" line passes through.
std::optional<double> ThroughLauncher(const std::string& url, const std::string& origin) {
  zbt::TempFolder folder;
  launcher::LauncherSettings settings;
  settings.url = url;
  settings.allowed_origin = origin;
  settings.user_data_folder = folder.path() + "/webview2-data";
  settings.logs_folder = folder.path();
  settings.browser_args = kSwitches;
  settings.version = "bench";
  settings.start = zplatform::QpcNow();
  std::optional<double> loaded_ms;
  const auto start = Clock::now();
  launcher::LauncherServices services;
  services.log = [&](std::string_view line) {
    // The first matching line wins; a later one would otherwise overwrite the time with a longer
    // one.
    if (!loaded_ms && line.find("page loaded at") != std::string_view::npos) {
      loaded_ms = MsSince(start);
    }
  };
  launcher::WindowChoices choices;
  choices.make_loop = []() -> zb::Result<std::unique_ptr<zw::EventLoop>> {
    auto loop = zw::HeadlessEventLoop::Create({1920, 1080});
    if (!loop.ok()) return std::move(loop).error();
    return std::unique_ptr<zw::EventLoop>(std::move(loop).value());
  };
  auto outcome = launcher::RunWithChoices(settings, services, choices);
  // An error is printed but does not discard a time already taken: a run that loaded its page and
  // failed afterwards still counts.
  if (!outcome.ok()) std::fprintf(stderr, "launcher: %s\n", outcome.error().Text().c_str());
  return loaded_ms;
}

}  // namespace

int main() {
  zbt::LoopbackServer server;
  // The page closes the launcher a while after its load; only the time to the load is measured.
  server.Add("/game/launcher/",
             Html("<!doctype html><title>bench</title><body>launcher<script>"
                  "addEventListener('load', () => setTimeout(() => "
                  "window.host && host.launcher.close(), 500));"
                  "</script></body>"));
  const std::string url = server.Origin() + "/game/launcher/";
  // The runs follow one another against the same server and page. Here no launcher script supplies
  // `window.host`, so the page's delayed close does nothing.
  const auto alone = LayerAlone(url);
  const auto launcher = ThroughLauncher(url, server.Origin());
  // Both figures must exist before the division below; 600 ms against 500 ms, for example, prints
  // 1.20x.
  if (!alone || !launcher) {
    std::fprintf(stderr, "launcher_bench: a run did not reach the loaded page\n");
    return 1;
  }
  std::printf("launcher to page loaded: %.1f ms\n", *launcher);
  std::printf("browser layer alone:     %.1f ms\n", *alone);
  std::printf("ratio: %.2fx (aim: at most 1.2x)\n", *launcher / *alone);
  return 0;
}
