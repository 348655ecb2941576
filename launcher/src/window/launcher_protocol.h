// The launcher page's protocol on the view's events: the page's requests, the navigation and
// new-window rules, load results with the offline page, the title, and the update tick.
// All run on the launcher's thread; the window's code stores the web view in the LauncherView
// before it navigates.
#pragma once

#include <string>

#include "launcher/src/window/launcher_view.h"
#include "platform/browser/web_view.h"

namespace launcher {

// The view's message, navigation starting and completed, new window and title events, each
// holding `view` weakly (nothing happens once it is gone) and turning a fault into the outcome
// "panic in a launcher callback: {}". The caller adds its own events (frames) and sets them.
zplatform::browser::ViewEvents LauncherEvents(const LauncherViewHandle& view);

void on_launcher_message(LauncherView& view, const zplatform::browser::WebMessage& message);
void on_launcher_navigation_starting(LauncherView& view,
                                     zplatform::browser::NavigationStarting& navigation);
void on_launcher_new_window(LauncherView& view, const zplatform::browser::NewWindowRequest& request);
void on_launcher_navigation_completed(LauncherView& view,
                                      const zplatform::browser::NavigationCompleted& completed);
void on_launcher_title_changed(LauncherView& view, const std::string& title);

// Timer 1, every 250 ms while no outcome is recorded: posts the update state when it changed
// (or the page reloaded), and hands over to a downloaded update 0.8 s after it was shown.
void launcher_update_tick(LauncherView& view);

}  // namespace launcher
