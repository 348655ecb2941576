// Text from outside (a page's strings, a library's multi-line messages) copied into one line of
// a log: tab, line feed and carriage return become \t, \n and \r, every other C0 control, DEL and
// C1 control becomes \u{XXXX}, so no copied text can start a line of its own that looks like one
// of the host's.
#pragma once

#include <string>
#include <string_view>

namespace zb {

std::string EscapeLine(std::string_view text);

}  // namespace zb
