/*
 * Turns redraw and close requests into events on the queue shared with the loop, while a
 * fullscreen change just stores its kind.
 */
#include "platform/window/headless/headless_window.h"

namespace zplatform::window {

HeadlessWindow::HeadlessWindow(WindowId id, std::shared_ptr<Screens> screens,
                               std::shared_ptr<HeadlessQueue> queue, const WindowDesc& desc)
    : Window(id, std::move(screens)),
      queue_(std::move(queue)),
      client_size_(desc.client_size),
      position_(desc.position.value_or(Point{0, 0})),
      fullscreen_(desc.fullscreen.kind),
      title_(desc.title) {}

void HeadlessWindow::RequestRedraw() {
  // The insert succeeds only for an id not yet in the set, so repeated requests give one event
  // until the loop takes it.
  if (queue_->redraw_pending.insert(id()).second) queue_->events.Post(RedrawRequested{id()});
}

void HeadlessWindow::RequestClose() {
  if (queue_->close_pending.insert(id()).second) queue_->events.Post(CloseRequested{id()});
}

zb::Status HeadlessWindow::SetFullscreenImpl(const Fullscreen& target) {
  fullscreen_ = target.kind;
  return zb::Ok();
}

}  // namespace zplatform::window
