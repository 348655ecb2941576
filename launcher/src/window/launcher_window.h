// The launcher's window on an event loop of its own: placed and shown, its events handled for
// the launcher (close, resize, focus, keys and mouse to the page), the #0b0c0d background and
// then the page's newest frame, and the one wait of the launcher's thread over window events,
// browser wakes and the 250 ms timer that drives the update tick.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "base/result.h"
#include "launcher/src/window/launcher_view.h"
#include "launcher/src/window/page_input.h"
#include "platform/browser/web_view.h"
#include "platform/wait/wait.h"
#include "platform/window/event_loop.h"
#include "platform/window/window.h"

namespace launcher {

inline constexpr int64_t kTimerPeriodMs = 250;

// The page's area shows this until the page paints.
inline constexpr uint8_t kBackground[4] = {0x0b, 0x0c, 0x0d, 0xff};

class LauncherWindow final : public LauncherWindowControl {
 public:
  // Places the window on the monitor under the cursor and shows it (without activation and
  // below other windows when `background`). The error is the window layer's.
  [[nodiscard]] static zb::Result<std::unique_ptr<LauncherWindow>> Create(
      std::unique_ptr<zplatform::window::EventLoop> loop, bool background);
  // Destroys the window, handles what is still queued, then ends the loop.
  ~LauncherWindow() override;

  // LauncherWindowControl
  void SetTitle(std::string_view title) override { window_->SetTitle(title); }
  void Minimize() override { window_->Minimize(); }
  void StartMove() override { window_->StartMoveAtPointer(); }

  zplatform::window::Window& window() { return *window_; }
  std::shared_ptr<zplatform::window::Window> shared_window() { return window_; }
  // Wakes the launcher's wait from any thread (the browser's reader).
  std::function<void()> Waker() const;
  // Device pixels per CSS pixel: the window layer's scale.
  double scale() const { return scale_; }

  // The update tick; runs on the timer while no outcome is recorded.
  void SetTick(std::function<void()> tick) { tick_ = std::move(tick); }
  // One turn of the launcher's wait: blocks until window input, a wake or the timer, then
  // handles every queued window event and a due timer tick.
  void Turn(LauncherView& view);

  // Sizes the page's view to the client area; nothing without a view.
  void ResizeView(LauncherView& view);
  void ShowFrame(const zplatform::browser::Frame& frame);

 private:
  LauncherWindow(std::unique_ptr<zplatform::window::EventLoop> loop,
                 std::shared_ptr<zplatform::window::Window> window);
  void HandleEvents(LauncherView* view);
  void Handle(LauncherView& view, const zplatform::window::Event& event);

  std::unique_ptr<zplatform::window::EventLoop> loop_;
  std::shared_ptr<zplatform::window::Window> window_;
  zplatform::wait::Waiter waiter_;
  double scale_ = 1.0;
  PageInput input_;
  std::function<void()> tick_;
  int64_t next_tick_ = 0;  // clock ticks
};

}  // namespace launcher
