/*
 * Holds the flag in a relaxed atomic: reads are never torn, but they order no other memory.
 */
#include "platform/window/front.h"

#include <atomic>

namespace zplatform::window {

namespace {
std::atomic<bool> g_window_in_front{true};
}  // namespace

bool WindowInFront() { return g_window_in_front.load(std::memory_order_relaxed); }

void SetWindowInFront(bool in_front) {
  g_window_in_front.store(in_front, std::memory_order_relaxed);
}

}  // namespace zplatform::window
