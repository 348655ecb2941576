#pragma once

#include <string_view>
#include <thread>

namespace zplatform {

// Names the calling thread as debuggers and `top -H` show it; Linux allows 15 characters. Every
// thread of ours calls it first, so it also gives the thread its alternate signal stack, on
// which a crash handler still runs after a stack overflow.
void SetCurrentThreadName(std::string_view name);

// Names a thread from its owner, before the thread may have run: anyone listing the process's
// threads right after the start sees the name.
void SetThreadName(std::jthread& thread, std::string_view name);

}  // namespace zplatform
