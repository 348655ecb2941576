// Makes outside text safe to put on one log or wire line: a page or a peer must not be able to
// start a line of its own (a forged "[host]" line) or move the terminal's cursor.
#pragma once

#include <string>
#include <string_view>

namespace zb {

// Tab, line feed and carriage return become \t, \n and \r; every other C0 control, DEL and the
// C1 controls (U+0080 to U+009F) become \u{XXXX} with four upper-case hex digits. Everything else,
// malformed UTF-8 included, is copied unchanged: the escape removes line structure, it does not
// validate.
std::string EscapeLine(std::string_view text);

}  // namespace zb
