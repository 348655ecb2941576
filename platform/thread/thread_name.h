#pragma once

#include <string_view>

namespace zplatform {

// Names the calling thread as debuggers and `top -H` show it; Linux allows 15 characters.
void SetCurrentThreadName(std::string_view name);

}  // namespace zplatform
