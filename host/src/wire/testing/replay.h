// One input of the wire's fuzz target, replayed: little-endian words, k (at most 64), k flush
// targets, then ring words from BASE on (a 1 MiB ring; missing words are 0). Every input starts
// alike: a hello, the Null device, ids 16-31 holding one object of each kind, no workers, no
// scope. Each text the wire posts is printed, and "done {H_DONE}" after each flush.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

namespace zantrel_host::wire::testing {

inline constexpr uint32_t kMaxReplayFlushes = 64;

using ReplayPrint = std::function<void(std::string_view line)>;

// The instance, the device and the objects no record changes are made on the first call and kept
// for the process (the device is made again after an input lost it); each input gets a fresh wire
// with fresh objects of the other kinds.
void ReplayInput(std::span<const uint8_t> input, const ReplayPrint& print);

}  // namespace zantrel_host::wire::testing
