// Origins of page addresses, as the view compares them.
#pragma once

#include <string>
#include <string_view>

namespace zplatform::browser {

std::string LowerAscii(std::string_view text);
// "scheme://host[:port]" of an http(s) address, lower-case; empty for anything else.
std::string OriginOf(std::string_view url);

}  // namespace zplatform::browser
