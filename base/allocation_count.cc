/*
 * Replaces the global operator new and delete, counting successful and failed requests alike while
 * the calling thread's flag is on.
 */
#include "base/allocation_count.h"

#include <cstdlib>
#include <new>

namespace {

thread_local bool counting = false;
thread_local uint64_t counted = 0;

}  // namespace

void* operator new(size_t size) {
  if (counting) ++counted;
  // malloc(0) may return null, which would read as failure here, so an empty request asks for one
  // byte.
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace zb {

void StartCountingAllocations() {
  counted = 0;
  counting = true;
}

uint64_t StopCountingAllocations() {
  counting = false;
  return counted;
}

}  // namespace zb
