/*
 * Simulates a window with plain fields and posts the events that a change of state would cause.
 * Size, position, minimise, close and redraw changes go to the queue shared with the loop, so the
 * application sees them at a later poll, not during the call. While fullscreen is on, the windowed
 * geometry is kept apart and can still be changed; it takes effect when fullscreen ends.
 */
#include "platform/window/fake/fake_window.h"

namespace zplatform::window {

FakeWindow::FakeWindow(WindowId id, std::shared_ptr<FakeScreens> screens,
                       std::shared_ptr<FakeQueue> queue, const WindowDesc& desc)
    : Window(id, screens),
      fake_screens_(std::move(screens)),
      queue_(std::move(queue)),
      client_size_(desc.client_size),
      position_(desc.position.value_or(Point{100, 100})),
      windowed_size_(desc.client_size),
      windowed_position_(position_),
      inactive_start_(desc.inactive),
      undecorated_(desc.undecorated),
      title_(desc.title) {
  if (desc.inactive) in_front_ = false;
  // The scale of the monitor the window opens on, as the desktop reports it.
  for (const MonitorInfo& monitor : fake_screens_->Monitors()) {
    if (monitor.primary) scale_ = monitor.scale;
  }
  // Opening in fullscreen can queue a Resized before the creator has the window: a 1280x720
  // description, borderless on a 1920x1080 monitor, posts 1920x1080 and keeps 1280x720 for later.
  if (desc.fullscreen.kind != FullscreenKind::kNone) (void)SetFullscreenImpl(desc.fullscreen);
}

Size FakeWindow::OuterSize() const {
  if (fullscreen_.kind != FullscreenKind::kNone) return client_size_;
  return {client_size_.width + frame_.width, client_size_.height + frame_.height};
}

void FakeWindow::SetClientSize(Size size) {
  // An unchanged size posts nothing, so a Resized from here always means a real change.
  if (size == client_size_) return;
  client_size_ = size;
  queue_->events.Post(Resized{id(), size});
}

void FakeWindow::SetOuterPosition(Point position) {
  // The monitor fixes the position in fullscreen, so the request is only remembered, without a
  // Moved.
  if (fullscreen_.kind != FullscreenKind::kNone) {
    windowed_position_ = position;
    return;
  }
  position_ = position;
  windowed_position_ = position;
  queue_->events.Post(Moved{id(), position});
}

void FakeWindow::RequestClientSize(Size size) {
  windowed_size_ = size;
  if (fullscreen_.kind == FullscreenKind::kNone) SetClientSize(size);
}

void FakeWindow::Minimize() {
  // Counts every call, while the event is posted only on the change to minimised.
  ++minimize_calls_;
  if (minimized_) return;
  minimized_ = true;
  queue_->events.Post(Minimized{id()});
}

bool FakeWindow::ShowImageImpl(uint32_t width, uint32_t height, std::span<const uint8_t> rgba) {
  ++images_shown_;
  last_image_size_ = {width, height};
  // Packs red into the top byte: 11 22 33 44 in hex becomes 0x11223344. The span must hold at
  // least four bytes. Widening before the shift keeps a red of 128 or more out of the sign bit of
  // int.
  last_image_first_pixel_ = (uint32_t{rgba[0]} << 24) | (uint32_t{rgba[1]} << 16) |
                            (uint32_t{rgba[2]} << 8) | uint32_t{rgba[3]};
  return true;
}

bool FakeWindow::SetCursorGrab(bool grab) {
  // Success means the state now matches the request. With the pointer unavailable a grab fails,
  // but a release still returns true.
  cursor_grabbed_ = grab && pointer_available_;
  return cursor_grabbed_ == grab;
}

bool FakeWindow::SetRelativeMotion(bool relative) {
  relative_motion_ = relative && pointer_available_;
  return relative_motion_ == relative;
}

void FakeWindow::RequestClose() {
  ++close_requests_;
  // The insert succeeds only when no close is waiting for this window: three calls before a poll
  // count as three requests but queue one event.
  if (queue_->close_pending.insert(id()).second) queue_->events.Post(CloseRequested{id()});
}

void FakeWindow::RequestRedraw() {
  ++redraw_requests_;
  if (queue_->redraw_pending.insert(id()).second) queue_->events.Post(RedrawRequested{id()});
}

zb::Status FakeWindow::SetFullscreenImpl(const Fullscreen& target) {
  // Saves the geometry only when coming from windowed. Going from borderless to exclusive must not
  // replace it with the monitor's size.
  if (fullscreen_.kind == FullscreenKind::kNone && target.kind != FullscreenKind::kNone) {
    windowed_size_ = client_size_;
    windowed_position_ = position_;
  }
  fullscreen_ = target;
  fullscreen_history_.push_back(target);
  switch (target.kind) {
    case FullscreenKind::kNone:
      position_ = windowed_position_;
      SetClientSize(windowed_size_);
      break;
    case FullscreenKind::kBorderless:
    case FullscreenKind::kExclusive: {
      Rect bounds;
      for (const auto& m : fake_screens_->Monitors()) {
        if (m.id == target.monitor) bounds = m.bounds;
      }
      position_ = bounds.origin();
      monitor_ = target.monitor;
      // Exclusive takes the mode's size, even where it differs from the monitor: a 1280x720 mode
      // on a 1920x1080 monitor gives a 1280x720 client area.
      SetClientSize(target.kind == FullscreenKind::kExclusive
                        ? Size{target.mode.width, target.mode.height}
                        : bounds.size());
      break;
    }
  }
  return zb::Ok();
}

}  // namespace zplatform::window
