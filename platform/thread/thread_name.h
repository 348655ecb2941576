#pragma once

#include <string_view>

namespace zplatform {

// Names the calling thread as debuggers and `top -H` show it; Linux allows 15 characters. Every
// thread of ours calls it first, so it also gives the thread its alternate signal stack, on
// which a crash handler still runs after a stack overflow.
void SetCurrentThreadName(std::string_view name);

}  // namespace zplatform
