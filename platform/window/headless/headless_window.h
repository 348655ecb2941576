// A window with nothing on screen; see headless_event_loop.h for what it does and does not do.
#pragma once

#include <memory>
#include <string>

#include "platform/window/headless/headless_event_loop.h"
#include "platform/window/window.h"

namespace zplatform::window {

// Answers the queries from plain members that the setters overwrite, with fixed values where a
// display would be needed. Only redraw and close requests leave the object, through the shared
// queue.
class HeadlessWindow final : public Window {
 public:
  HeadlessWindow(WindowId id, std::shared_ptr<Screens> screens,
                 std::shared_ptr<HeadlessQueue> queue, const WindowDesc& desc);

  Size ClientSize() const override { return client_size_; }
  // There is no frame, so the outer and client sizes are equal.
  Size OuterSize() const override { return client_size_; }
  std::optional<Point> OuterPosition() const override { return position_; }
  double ScaleFactor() const override { return 1.0; }
  // The id of the one monitor that HeadlessScreens lists.
  std::optional<MonitorId> CurrentMonitor() const override { return MonitorId{0}; }
  void SetOuterPosition(Point position) override { position_ = position; }
  // Dropped, which leaves client_size_ as the constructor took it from the description.
  void RequestClientSize(Size) override {}
  bool IsMaximized() const override { return maximized_; }
  void SetMaximized(bool maximized) override { maximized_ = maximized; }
  bool IsMinimized() const override { return false; }
  void Minimize() override {}
  FullscreenKind FullscreenState() const override { return fullscreen_; }
  bool IsInFront() const override { return true; }
  void SetTitle(std::string_view title) override { title_ = std::string(title); }
  // There is no pointer to confine or read.
  bool SetCursorGrab(bool) override { return false; }
  void SetCursorVisible(bool) override {}
  bool SetRelativeMotion(bool) override { return false; }
  void RequestRedraw() override;
  void RequestClose() override;
  NativeHandles Native() const override { return {}; }

  const std::string& title() const { return title_; }

 protected:
  zb::Status SetFullscreenImpl(const Fullscreen& target) override;

 private:
  // Shared ownership keeps the queue valid for a window that outlives its loop.
  std::shared_ptr<HeadlessQueue> queue_;
  Size client_size_;
  Point position_;
  // Just the kind is kept; the monitor and mode of the request are not.
  FullscreenKind fullscreen_;
  bool maximized_ = false;
  std::string title_;
};

}  // namespace zplatform::window
