/*
 * Sets thread names, cut to 15 bytes because pthread_setname_np refuses a longer name outright;
 * only the calling thread's version also installs the alternate signal stack, which a thread must
 * set up for itself.
 */
#include "platform/thread/thread_name.h"

#include <pthread.h>

#include <string>

#include "platform/crash/alt_stack.h"

namespace zplatform {

void SetCurrentThreadName(std::string_view name) {
  InstallThreadAltStack();
  std::string truncated(name.substr(0, 15));
  pthread_setname_np(pthread_self(), truncated.c_str());
}

void SetThreadName(std::jthread& thread, std::string_view name) {
  std::string truncated(name.substr(0, 15));
  pthread_setname_np(thread.native_handle(), truncated.c_str());
}

}  // namespace zplatform
