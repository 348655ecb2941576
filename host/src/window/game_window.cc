#include "host/src/window/game_window.h"

#include <memory>
#include <string>
#include <utility>

#include "host/src/process/logger.h"
#include "host/src/process/stderr_writer.h"
#include "host/src/window/app.h"
#include "host/src/window/pump.h"
#include "host/src/window/window_events.h"
#include "host/src/window/window_messages.h"
#include "host/src/window/window_mode.h"
#include "platform/wait/wait.h"
#include "platform/window/bootstrap.h"
#include "platform/window/event_loop.h"
#include "platform/window/window.h"

namespace zantrel_host {

namespace zw = zplatform::window;

namespace {

// The pump's waits over the platform's one wait, with the high-resolution frame timer.
class WaiterWaits final : public LoopWaits {
 public:
  explicit WaiterWaits(zw::EventLoop& loop) : waiter_(&loop, &loop.wake_event()) {}
  zplatform::wait::WaitEnd Wait(const zplatform::wait::WaitFor& what) override {
    return waiter_.Wait(what);
  }
  bool WaitUntil(int64_t deadline) override { return waiter_.WaitUntil(deadline); }

 private:
  zplatform::wait::Waiter waiter_;
};

void FailSetup(App& app, std::string_view error) {
  WriteStderrLine(window_msg::SetupFailed(error));
  EndLoop(app, 1);
}

// The initial mode, first matching rule: a background run is windowed (and inactive); product
// mode starts from the saved mode (borderless without one), then follows the launcher's choice:
// windowed, or fullscreen as the player had it (exclusive only when the saved mode was exclusive);
// otherwise --fullscreen gives borderless.
WindowMode InitialMode(App& app, zw::WindowDesc& desc) {
  const Options& options = app.options;
  WindowModeState& st = app.window_modes;
  if (options.background) {
    desc.inactive = true;
    return WindowMode::kWindowed;
  }
  if (options.product) {
    const WindowMode saved = st.saved_mode.value_or(WindowMode::kBorderless);
    WindowMode mode = saved;
    switch (st.launcher_fullscreen) {
      case LauncherFullscreen::kNone:
        break;
      case LauncherFullscreen::kWindowed:
        mode = WindowMode::kWindowed;
        break;
      case LauncherFullscreen::kFullscreen:
        mode = saved == WindowMode::kExclusive ? WindowMode::kExclusive : WindowMode::kBorderless;
        break;
    }
    if (st.windowed_size) desc.client_size = *st.windowed_size;
    if (st.windowed_position) desc.position = st.windowed_position;
    return mode;
  }
  return options.fullscreen ? WindowMode::kBorderless : WindowMode::kWindowed;
}

class GameLoopHandler final : public zw::LoopHandler {
 public:
  explicit GameLoopHandler(App& app) : app_(app) {}

  void Resumed(zw::EventLoop& loop) override {
    GameWindowResumed(app_, loop);
    FollowExit(loop);
  }
  void OnEvent(zw::EventLoop& loop, const zw::Event& event) override {
    DispatchAppEvent(app_, event);
    FollowExit(loop);
  }
  void AboutToWait(zw::EventLoop& loop) override {
    zantrel_host::AboutToWait(app_);
    FollowExit(loop);
  }

 private:
  // Whoever ended the run (the script frame among others) set exiting; the loop follows, and
  // leaves exclusive fullscreen first so the desktop's display mode comes back.
  void FollowExit(zw::EventLoop& loop) {
    if (!app_.exiting || loop.exit_requested()) return;
    LeaveExclusiveFullscreen(app_);
    loop.Exit();
  }

  App& app_;
};

}  // namespace

void GameWindowResumed(App& app, zw::EventLoop& loop) {
  if (app.window) return;
  app.event_loop = &loop;
  const Options& options = app.options;
  WindowModeState& st = app.window_modes;

  zw::WindowDesc desc;
  desc.title = std::string(window_msg::kWindowTitle);
  desc.client_size = ClampRequestedSize(options.width, options.height);
  const WindowMode mode = InitialMode(app, desc);
  if (mode != WindowMode::kWindowed) {
    const zw::MonitorInfo monitor = GameMonitor(app);
    const zw::Rect& b = monitor.bounds;
    WriteStderrLine(window_msg::FullscreenStart(WindowModeName(mode), monitor.name, b.width,
                                                b.height, b.x, b.y));
    st.monitor_size_cache = b.size();
    // Exclusive waits until the window has been in front (the pump applies it); it starts
    // borderless on the same monitor.
    if (mode == WindowMode::kExclusive) st.exclusive_pending = true;
    st.fullscreen_mode = mode;
    desc.fullscreen = {zw::FullscreenKind::kBorderless, monitor.id, {}};
    st.window_mode = WindowMode::kBorderless;
  } else {
    st.window_mode = WindowMode::kWindowed;
  }

  auto created = loop.CreateWindow(desc);
  if (!created.ok()) {
    // A window the system refuses (a size beyond what it supports, among others) ends the run
    // like any failed set-up.
    FailSetup(app, window_msg::CreateWindowFailed(created.error().Text()));
    return;
  }
  std::shared_ptr<zw::Window> window = std::move(created).value();
  const zw::NativeHandles native = window->Native();
  app.shared->hwnd = native.x11_window;
  app.shared->hinstance = native.x11_display;
  app.shared->window = window;
  app.window = window;
  const zw::Size client = window->ClientSize();

  const bool page = options.page_url.has_value();
  // A headless run has no window for a surface: the script's canvas presents through the own
  // swapchain's headless target whatever --swapchain asked for.
  if (!page && options.swapchain != "own" && loop.Kind() == "headless") {
    Log(LogLevel::kInfo, "host", window_msg::kHeadlessCanvasOwnSwapchain);
    app.options.swapchain = "own";
  }
  if (options.swapchain == "own") {
    if (!app.create_page_view) {
      FailSetup(app, window_msg::kOwnSwapchainUnavailable);
      return;
    }
    if (auto status = app.create_page_view(app, client.width, client.height); !status.ok()) {
      FailSetup(app, status.error().Text());
      return;
    }
  }
  if (page) return;
  if (app.script.create) {
    if (auto status = app.script.create(app, loop.Proxy()); !status.ok()) {
      FailSetup(app, status.error().Text());
    }
  }
}

void RunGameLoopOn(App& app, zw::EventLoop& loop) {
  app.event_loop = &loop;
  const bool own_waits = !app.waits;
  if (own_waits) app.waits = std::make_unique<WaiterWaits>(loop);
  GameLoopHandler handler(app);
  zw::RunLoop(loop, handler);
  // Both refer to the loop, which ends with this run.
  if (own_waits) app.waits.reset();
  app.event_loop = nullptr;
}

zb::Status RunGameLoop(App& app) {
  zw::LoopOptions loop_options;
  loop_options.headless_screen = ClampRequestedSize(app.options.width, app.options.height);
  auto loop = zw::CreateEventLoop(loop_options);
  if (!loop.ok()) return std::move(loop).error();
  RunGameLoopOn(app, *loop.value());
  // The runtime goes before the window, and the window before its event loop. The page layer
  // ends its browser's whole process group; the process's exit does not. The wire posts
  // through the layer, so it goes first.
  app.script_runtime.reset();
  app.wire.reset();
  app.page_layer.reset();
  app.shared->hud.reset();
  app.shared->window.reset();
  app.window.reset();
  return zb::Ok();
}

}  // namespace zantrel_host
