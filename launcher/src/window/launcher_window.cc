/*
 * Opens the launcher's window and runs the one loop its thread waits in. Create works out a place,
 * makes the window on the given event loop and paints a first background pixel. Turn then blocks
 * until an event, a wake or the timer's deadline, empties the event queue through Handle and runs
 * the tick when it is due. Mouse and key events pass through input_, which remembers the cursor in
 * CSS pixels, on their way to the view's page. Close requests and exceptions end up in the view's
 * outcome.
 */
#include "launcher/src/window/launcher_window.h"

#include <chrono>
#include <exception>
#include <vector>

#include "launcher/src/window/launcher_geometry.h"
#include "launcher/src/window/messages.h"
#include "platform/clock/clock.h"

namespace launcher {

namespace zw = zplatform::window;
namespace zbr = zplatform::browser;

namespace {

int64_t TimerPeriodTicks() {
  return kTimerPeriodMs * (zplatform::kClockFrequency / 1000);
}

zw::WindowDesc PlaceWindow(zw::EventLoop& loop, bool background) {
  const std::vector<zw::MonitorInfo> monitors = loop.Monitors();
  // A cursor the system cannot place counts as the desktop's origin.
  const zw::Point cursor = loop.CursorPosition().value_or(zw::Point{0, 0});
  const auto monitor = MonitorUnderCursor(monitors, cursor);
  // With no monitor found the window is still placed, as if on a 1280x720 area at scale 1.0.
  const zw::Rect work = monitor ? monitor->work_area : zw::Rect{0, 0, 1280, 720};
  const double scale = monitor ? monitor->scale : 1.0;
  const zw::Rect place = PlaceLauncherWindow(work, kBaseDpi * scale);
  zw::WindowDesc desc;
  desc.title = std::string(msg::kWindowTitle);
  desc.client_size = place.size();
  desc.position = place.origin();
  desc.undecorated = true;
  desc.inactive = background;
  return desc;
}

}  // namespace

zb::Result<std::unique_ptr<LauncherWindow>> LauncherWindow::Create(
    std::unique_ptr<zw::EventLoop> loop, bool background) {
  const zw::WindowDesc desc = PlaceWindow(*loop, background);
  TRY_ASSIGN(auto window, loop->CreateWindow(desc));
  // The constructor is private, so std::make_unique could not call it.
  std::unique_ptr<LauncherWindow> result(new LauncherWindow(std::move(loop), std::move(window)));
  (void)result->window_->ShowImage(1, 1, kBackground);
  return result;
}

// The initialisers follow the class's member order: waiter_ reads loop_, and input_ reads scale_,
// so those must stay declared first. A scale of zero or less becomes 1.0 because ResizeView
// divides by it.
LauncherWindow::LauncherWindow(std::unique_ptr<zw::EventLoop> loop,
                               std::shared_ptr<zw::Window> window)
    : loop_(std::move(loop)),
      window_(std::move(window)),
      waiter_(loop_.get(), &loop_->wake_event()),
      scale_(window_->ScaleFactor() > 0 ? window_->ScaleFactor() : 1.0),
      input_(scale_),
      next_tick_(zplatform::QpcNow() + TimerPeriodTicks()) {}

LauncherWindow::~LauncherWindow() {
  // The window goes before the loop it was made on, and the drain that follows still needs loop_.
  window_.reset();
  // What the window's end queued goes nowhere now.
  HandleEvents(nullptr);
  loop_.reset();
}

std::function<void()> LauncherWindow::Waker() const {
  return [proxy = loop_->Proxy()] { proxy.Wake(); };
}

void LauncherWindow::Turn(LauncherView& view) {
  (void)waiter_.Wait({.deadline = next_tick_});
  HandleEvents(&view);
  if (zplatform::QpcNow() < next_tick_) return;
  // Counted from now, not from the missed deadline, so a turn 600 ms late gives one tick and no
  // burst. It moves on even when the tick is skipped; a deadline left in the past would end every
  // later wait at once.
  next_tick_ = zplatform::QpcNow() + TimerPeriodTicks();
  if (view.outcome.recorded() || !tick_) return;
  // The timer is one of the window's events.
  try {
    tick_();
  } catch (...) {
    view.outcome.RecordError(std::string(msg::kPanicInWindowProcedure));
  }
}

void LauncherWindow::HandleEvents(LauncherView* view) {
  while (auto event = loop_->PollEvent()) {
    if (view == nullptr) continue;
    // The try is inside the loop, so a handler that throws does not keep the later events from
    // being handled.
    try {
      Handle(*view, *event);
    } catch (...) {
      view->outcome.RecordError(std::string(msg::kPanicInWindowProcedure));
    }
  }
}

void LauncherWindow::Handle(LauncherView& view, const zw::Event& event) {
  zbr::WebView* page = view.webview.get();
  if (std::holds_alternative<zw::CloseRequested>(event)) {
    // The window stays until teardown.
    view.outcome.Record(Closed{});
  } else if (std::holds_alternative<zw::Resized>(event)) {
    if (!window_->IsMinimized()) ResizeView(view);
  } else if (const auto* focus = std::get_if<zw::Focused>(&event)) {
    if (focus->focused && page != nullptr) page->SetFocus(true);
  } else if (const auto* key = std::get_if<zw::Key>(&event)) {
    if (page != nullptr) page->SendKey(input_.Key(*key));
  } else if (auto mouse = input_.Mouse(event)) {
    if (page != nullptr) page->SendMouse(*mouse);
  }
}

void LauncherWindow::ResizeView(LauncherView& view) {
  if (!view.webview) return;
  const zw::Size client = window_->ClientSize();
  if (client.width == 0 || client.height == 0) return;
  // The casts cut off fractions: a client width of 1921 at scale 1.5 gives 1280 CSS pixels.
  view.webview->SetBounds(static_cast<uint32_t>(client.width / scale_),
                          static_cast<uint32_t>(client.height / scale_), scale_);
}

void LauncherWindow::ShowFrame(const zbr::Frame& frame) {
  (void)window_->ShowImage(frame.width, frame.height, frame.rgba);
}

}  // namespace launcher
