#include "launcher/src/window/launcher_run.h"

#include <stdlib.h>

#include <chrono>
#include <exception>
#include <optional>
#include <string>

#include "host/src/hosting/browser_args.h"
#include "host/src/hosting/webview2_environment.h"
#include "launcher/src/window/launcher_protocol.h"
#include "launcher/src/window/launcher_scripts.h"
#include "launcher/src/window/launcher_window.h"
#include "launcher/src/window/messages.h"
#include "platform/window/bootstrap.h"

namespace launcher {

namespace zbr = zplatform::browser;
namespace zw = zplatform::window;

namespace {

constexpr std::string_view kDevToolsVariable = "ZANTREL_DEVTOOLS";
// A desktop of common size for the window kind without a display, so the launcher keeps its
// unshrunk 1280 x 720.
constexpr zw::Size kHeadlessScreen{1920, 1080};

int64_t MsSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               t0)
      .count();
}

// Steps that need the browser; the first failure is the run's outcome unless one came earlier.
// A close or another outcome recorded by the waits' window events lets set-up go on to its end.
void SetUpPage(LauncherView& view, const std::shared_ptr<LauncherView>& owner,
               LauncherWindow& window, std::unique_ptr<zbr::Browser>& browser,
               const LauncherSettings& settings, const WindowChoices& choices) {
  const zbr::Pump pump = [&window, &view] {
    window.Turn(view);
    return true;
  };
  auto fail = [&view](std::string text) { view.outcome.RecordError(std::move(text)); };

  zantrel_host::EnvironmentRequest request;
  request.user_data_folder = settings.user_data_folder.string();
  request.wake = window.Waker();
  request.pump = &pump;
  request.executable = choices.browser_executable;
  auto environment = zantrel_host::CreateWebView2Environment(
      request, zantrel_host::WithVariable(view.env(),
                                          std::string(zantrel_host::kBrowserArgsVariable),
                                          settings.browser_args));
  if (!environment.ok()) return fail(environment.error().message);
  browser = std::move(environment).value();

  auto made = browser->CreateView(&pump);
  if (!made.ok()) return fail(msg::ControllerFailed(made.error().Text()));
  view.webview = std::move(made).value();
  zbr::WebView& page = *view.webview;
  window.ResizeView(view);
  page.SetVisible(true);
  page.SetBackground(kBackground[0], kBackground[1], kBackground[2], kBackground[3]);
  if (view.env()(kDevToolsVariable) == "1") view.Log(msg::kDevToolsHeadless);
  // The headless view has no non-client regions for the page to declare.
  const bool nc = false;

  // The page is never served from the browser's cache.
  for (const auto& [method, params] :
       {std::pair{"Network.enable", "{}"},
        std::pair{"Network.setCacheDisabled", "{\"cacheDisabled\":true}"}}) {
    if (auto called = page.CallProtocol(method, params, &pump); !called.ok()) {
      view.Log(msg::ProtocolCallFailed(called.error().Text()));
    }
  }

  zbr::ViewEvents events = LauncherEvents(LauncherViewHandle(owner));
  events.frame = [&window](const zbr::Frame& frame) { window.ShowFrame(frame); };
  page.SetEvents(std::move(events));

  const std::string script =
      launcher_init_script(view.allowed_origin, view.version, view.fullscreen, nc, view.boot);
  if (auto added = page.AddScriptOnDocumentCreated(script, &pump); !added.ok()) {
    return fail(msg::AddScriptFailed(added.error().Text()));
  }
  page.Navigate(view.url);
  if (window.window().IsInFront()) page.SetFocus(true);
}

}  // namespace

zb::Result<LaunchOutcome> RunLauncherWindow(const LauncherSettings& settings,
                                            const LauncherServices& services,
                                            const WindowChoices& choices) {
  const auto t0 = std::chrono::steady_clock::now();
  // The browser started for the folder reads its extra switches from here.
  ::setenv(std::string(zantrel_host::kBrowserArgsVariable).c_str(), settings.browser_args.c_str(),
           1);
  auto view = std::make_shared<LauncherView>(settings, services);
  view->Log(msg::Starting(settings.url, settings.browser_args, settings.boot));

  auto loop = choices.make_loop
                  ? choices.make_loop()
                  : zw::CreateEventLoop(zw::LoopOptions{.headless_screen = kHeadlessScreen});
  if (!loop.ok()) return zb::MakeError(zb::ErrorKind::kUnavailable,
                                       msg::CreateWindowFailed(loop.error().Text()));
  auto made = LauncherWindow::Create(std::move(loop).value(), settings.background);
  if (!made.ok()) return zb::MakeError(zb::ErrorKind::kUnavailable,
                                       msg::CreateWindowFailed(made.error().Text()));
  std::unique_ptr<LauncherWindow> window = std::move(made).value();
  view->window = window.get();
  if (choices.window_made) choices.window_made(window->shared_window());
  window->SetTick([&view = *view] { launcher_update_tick(view); });
  view->Log(msg::WindowShown(MsSince(t0)));

  std::unique_ptr<zbr::Browser> browser;
  SetUpPage(*view, view, *window, browser, settings, choices);
  while (!view->outcome.recorded()) {
    window->Turn(*view);
    if (browser) browser->Dispatch();
  }

  // Teardown: the timer, the page, the window with what it still queues, the browser (which
  // returns once its processes are gone: the game opens the same data folder next).
  window->SetTick(nullptr);
  if (auto page = std::move(view->webview)) {
    page->SetEvents({});
    page->Close();
  }
  view->window = nullptr;
  window.reset();
  browser.reset();
  return view->outcome.Take();
}

zb::Result<LaunchOutcome> RunWithChoices(const LauncherSettings& settings,
                                         const LauncherServices& services,
                                         const WindowChoices& choices) {
  try {
    return RunLauncherWindow(settings, services, choices);
  } catch (...) {
    return zb::MakeError(zb::ErrorKind::kInternal, std::string(msg::kPanic));
  }
}

zb::Result<LaunchOutcome> run(const LauncherSettings& settings) {
  return RunWithChoices(settings, LauncherServices{}, WindowChoices{});
}

zb::Result<LaunchOutcome> run(const LauncherSettings& settings, const LauncherServices& services) {
  return RunWithChoices(settings, services, WindowChoices{});
}

}  // namespace launcher
