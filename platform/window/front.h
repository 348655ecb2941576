// The process-wide "game window is in front" flag. The pump writes it when the window's front
// state changes; the priority code and helper threads (vblank clock, latency sleep) read it
// without a lock, where a stale read only delays a priority change by one round.
#pragma once

namespace zplatform::window {

// Starts true, matching the pump's start state of a window in front.
bool WindowInFront();
void SetWindowInFront(bool in_front);

}  // namespace zplatform::window
