// Writes one JSON string without building a JSON value: for replies posted often enough that the
// value's allocations show (a page's error storm).
#pragma once

#include <string>
#include <string_view>

namespace zb {

// Appends `text` as a JSON string literal, quotes included: '"' and '\' escaped, \b \f \n \r \t
// for those controls and \u00xx for the other C0 controls; everything else is copied, ill-formed
// UTF-8 replaced by U+FFFD (each maximal ill-formed part), so the result always parses.
void AppendJsonString(std::string& out, std::string_view text);

}  // namespace zb
