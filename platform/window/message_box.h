// A question to the user in a box of its own, before any window exists: a warning with Yes and
// No, Return answering Yes and Escape No. Without a display there is nobody to ask.
#pragma once

#include <string_view>

namespace zplatform::window {

enum class YesNoAnswer {
  kYes,
  kNo,        // No, Escape or the box closed
  kNotShown,  // no display, or the box could not be shown
};

// Blocks until the user answers.
YesNoAnswer AskYesNo(std::string_view caption, std::string_view text);

}  // namespace zplatform::window
