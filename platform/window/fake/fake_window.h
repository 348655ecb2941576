// A window whose state tests set and read; see fake_event_loop.h.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/window/fake/fake_event_loop.h"
#include "platform/window/window.h"

namespace zplatform::window {

// The Window overrides act as the application's calls and may post events; the set_* methods only
// write fields. A test that wants the application to be told of such a change must also inject the
// event through the loop. The fields have no lock, and the pending sets in the queue belong to the
// loop thread, so use a window from that thread.
class FakeWindow final : public Window {
 public:
  FakeWindow(WindowId id, std::shared_ptr<FakeScreens> screens, std::shared_ptr<FakeQueue> queue,
             const WindowDesc& desc);

  Size ClientSize() const override { return client_size_; }
  Size OuterSize() const override;
  // An unreadable position hides the value from callers only; position_ is still updated
  // underneath.
  std::optional<Point> OuterPosition() const override {
    return position_readable_ ? std::optional<Point>(position_) : std::nullopt;
  }
  double ScaleFactor() const override { return scale_; }
  // Follows the last fullscreen target or set_monitor. Moving the window or leaving fullscreen
  // does not change it.
  std::optional<MonitorId> CurrentMonitor() const override { return monitor_; }
  void SetOuterPosition(Point position) override;
  void RequestClientSize(Size size) override;
  bool IsMaximized() const override { return maximized_; }
  // Sets the flag alone: the client size stays as it was and no event is posted.
  void SetMaximized(bool maximized) override { maximized_ = maximized; }
  bool IsMinimized() const override { return minimized_; }
  void Minimize() override;
  FullscreenKind FullscreenState() const override { return fullscreen_.kind; }
  // A minimised window is not in front whatever in_front_ says; clearing minimized_ brings the old
  // answer back.
  bool IsInFront() const override { return in_front_ && !minimized_; }
  void SetTitle(std::string_view title) override { title_ = std::string(title); }
  bool SetCursorGrab(bool grab) override;
  void SetCursorVisible(bool visible) override { cursor_visible_ = visible; }
  bool SetRelativeMotion(bool relative) override;
  void RequestRedraw() override;
  void RequestClose() override;
  NativeHandles Native() const override { return {}; }
  void StartMoveAtPointer() override { ++moves_started_; }

  // --- what the test sets
  void set_in_front(bool in_front) { in_front_ = in_front; }
  // Unlike Minimize, neither counts a call nor posts an event. Passing false is the only way to
  // bring the window back from minimised.
  void set_minimized(bool minimized) { minimized_ = minimized; }
  // The frame's total extra width and height, added once to the client size: a 16x39 frame makes
  // 1280x720 into 1296x759 outside.
  void set_frame(Size frame) { frame_ = frame; }
  void set_scale(double scale) { scale_ = scale; }
  void set_position_readable(bool readable) { position_readable_ = readable; }
  void set_monitor(std::optional<MonitorId> monitor) { monitor_ = monitor; }
  // False makes cursor grabs and relative motion fail, as when another client holds the pointer.
  void set_pointer_available(bool available) { pointer_available_ = available; }

  // --- what the test reads
  const std::string& title() const { return title_; }
  const Fullscreen& fullscreen() const { return fullscreen_; }
  // Every fullscreen target applied, in order.
  const std::vector<Fullscreen>& fullscreen_history() const { return fullscreen_history_; }
  bool cursor_grabbed() const { return cursor_grabbed_; }
  bool cursor_visible() const { return cursor_visible_; }
  bool relative_motion() const { return relative_motion_; }
  // Counts calls, not events, so it can exceed the number of RedrawRequested events delivered.
  int redraw_requests() const { return redraw_requests_; }
  int close_requests() const { return close_requests_; }
  bool inactive_start() const { return inactive_start_; }
  bool undecorated() const { return undecorated_; }
  int minimize_calls() const { return minimize_calls_; }
  int moves_started() const { return moves_started_; }
  int images_shown() const { return images_shown_; }
  // The last image shown: its size and its first pixel (RGBA).
  Size last_image_size() const { return last_image_size_; }
  uint32_t last_image_first_pixel() const { return last_image_first_pixel_; }

 protected:
  zb::Status SetFullscreenImpl(const Fullscreen& target) override;
  bool ShowImageImpl(uint32_t width, uint32_t height, std::span<const uint8_t> rgba) override;

 private:
  // Every size change goes through here, so that Resized is posted in one place.
  void SetClientSize(Size size);

  std::shared_ptr<FakeScreens> fake_screens_;
  // Shared with the loop, so a window the application still holds after the loop is gone has a
  // queue to post into.
  std::shared_ptr<FakeQueue> queue_;
  Size client_size_;
  Size frame_;
  // Must stay declared before windowed_position_, which the constructor initialises from it.
  Point position_;
  bool position_readable_ = true;
  // Geometry to return to when fullscreen ends.
  Size windowed_size_;
  Point windowed_position_;
  Fullscreen fullscreen_;
  std::vector<Fullscreen> fullscreen_history_;
  // Id 0 is the first monitor in FakeScreens, whichever one is marked primary.
  std::optional<MonitorId> monitor_ = MonitorId{0};
  double scale_ = 1.0;
  bool in_front_ = true;
  bool minimized_ = false;
  bool maximized_ = false;
  bool cursor_grabbed_ = false;
  bool cursor_visible_ = true;
  bool relative_motion_ = false;
  bool pointer_available_ = true;
  bool inactive_start_ = false;
  bool undecorated_ = false;
  int minimize_calls_ = 0;
  int moves_started_ = 0;
  int images_shown_ = 0;
  Size last_image_size_;
  uint32_t last_image_first_pixel_ = 0;
  int redraw_requests_ = 0;
  int close_requests_ = 0;
  std::string title_;
};

}  // namespace zplatform::window
