/*
 * Puts threads to sleep and wakes them on a 32-bit atomic through the Linux futex system call. The
 * kernel compares the word with the expected value as it queues the sleeper. A waker must
 * therefore change the word before it calls FutexWakeOne, or the sleeper can miss the wake-up.
 */
#include "platform/thread/futex.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace zplatform {
namespace {

// The kernel reads the word as a plain 32-bit integer, so the atomic must have that size and need
// no lock.
static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) &&
              std::atomic<uint32_t>::is_always_lock_free);

uint32_t* Address(std::atomic<uint32_t>& word) { return reinterpret_cast<uint32_t*>(&word); }

}  // namespace

bool FutexWait(std::atomic<uint32_t>& word, uint32_t expected,
               std::optional<std::chrono::nanoseconds> timeout) {
  timespec relative{};
  if (timeout) {
    // A negative time becomes zero, since the kernel rejects a negative timespec with EINVAL,
    // which would be returned as true. The split below turns 1,500,000,000 ns into 1 s and
    // 500,000,000 ns.
    const auto ns = timeout->count() > 0 ? timeout->count() : 0;
    relative.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
    relative.tv_nsec = static_cast<long>(ns % 1'000'000'000);
  }
  const long result = syscall(SYS_futex, Address(word), FUTEX_WAIT_PRIVATE, expected,
                              timeout ? &relative : nullptr, nullptr, 0);
  // A word that already differed (EAGAIN) and a signal (EINTR) also give true.
  return !(result == -1 && errno == ETIMEDOUT);
}

void FutexWakeOne(std::atomic<uint32_t>& word) {
  syscall(SYS_futex, Address(word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

}  // namespace zplatform
