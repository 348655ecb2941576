#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>

namespace zplatform {

// Sleeps while `*word` holds `expected`, until a FutexWakeOne on the same word, the end of
// `timeout` (none: no time limit), or a spurious return; the caller re-checks its own condition
// after every return. Returns at once when the word already holds another value. Process-private.
// False only when the time ran out.
bool FutexWait(std::atomic<uint32_t>& word, uint32_t expected,
               std::optional<std::chrono::nanoseconds> timeout);

// Wakes one thread sleeping on `word` (none sleeping: nothing happens).
void FutexWakeOne(std::atomic<uint32_t>& word);

}  // namespace zplatform
