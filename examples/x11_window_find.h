// Finding the host's window on an X server from another process, for the examples' pixel tests.
// Kept apart from the tests because Xlib's macros clash with GoogleTest's names.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zantrel_examples {

// A connection of the test's own to `display_name`; null when it cannot be opened.
void* OpenDisplay(const std::string& display_name);
void CloseDisplay(void* display);

// The first viewable window named `title` under the root window; 0 when there is none.
uint64_t FindViewableWindow(void* display, std::string_view title);

}  // namespace zantrel_examples
