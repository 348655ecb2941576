#include <exception>
#include <utility>

#include "launcher/src/window/launcher_protocol.h"
#include "launcher/src/window/messages.h"

namespace launcher {
namespace {

// A handler that finds the view gone does nothing; a fault inside it ends the launcher with its
// text instead of unwinding into the browser layer.
template <typename Handler>
auto Guarded(LauncherViewHandle handle, Handler handler) {
  return [handle = std::move(handle), handler](auto&&... args) {
    const std::shared_ptr<LauncherView> view = handle.lock();
    if (!view) return;
    try {
      handler(*view, std::forward<decltype(args)>(args)...);
    } catch (const std::exception& e) {
      view->outcome.RecordError(msg::PanicInCallback(e.what()));
    } catch (...) {
      view->outcome.RecordError(msg::PanicInCallback(""));
    }
  };
}

}  // namespace

zplatform::browser::ViewEvents LauncherEvents(const LauncherViewHandle& view) {
  zplatform::browser::ViewEvents events;
  events.message = Guarded(view, on_launcher_message);
  events.navigation_starting = Guarded(view, on_launcher_navigation_starting);
  events.new_window = Guarded(view, on_launcher_new_window);
  events.navigation_completed = Guarded(view, on_launcher_navigation_completed);
  events.title_changed = Guarded(view, on_launcher_title_changed);
  return events;
}

}  // namespace launcher
