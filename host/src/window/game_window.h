// The game window's life in the window event loop: the loop itself (one per run, its kind chosen
// by the platform: SDL on X11 with a display, headless without), App::resumed which creates the
// window with its initial mode and hands over to the page set-up or the script runtime, and the
// application handler that routes the loop's events, its resume and its about-to-wait point.
#pragma once

#include "base/result.h"

namespace zplatform::window {
class EventLoop;
}

namespace zantrel_host {

struct App;

// App::resumed: creates the window (first call only) and runs the page or script set-up. A
// failure prints "[host] " and its text and ends the run with exit code 1.
void GameWindowResumed(App& app, zplatform::window::EventLoop& loop);

// Builds the event loop and runs it with the App until it exits. An error is the event loop's
// own failure; the App's exit code says how the run ended.
[[nodiscard]] zb::Status RunGameLoop(App& app);

// RunGameLoop on a loop the caller made (tests give a fake one). The pump's waits are the
// platform's unless the App already has some.
void RunGameLoopOn(App& app, zplatform::window::EventLoop& loop);

}  // namespace zantrel_host
