#include "runtime/v8_process.h"

#include <cppgc/platform.h>
#include <libplatform/libplatform.h>
#include <v8-initialization.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace zrt {
namespace {

// Fast API calls are off by default in V8 10.2 and are read only at initialisation.
// A young generation of 4 MB from the start: with V8's default of 1 MB the runtime's own modules
// fill it before the first script statement, and that first scavenge waits for the platform's
// worker threads, which on a loaded machine cost tens of milliseconds of start-up.
constexpr char kLayerFlags[] = "--turbo-fast-api-calls --min-semi-space-size=4";

std::once_flag g_started;
// Lives until the process ends: V8 cannot be started again after it is disposed.
std::unique_ptr<v8::Platform> g_platform;

}  // namespace

void StartV8(const V8StartOptions& options) {
  std::call_once(g_started, [&options] {
    // The system's ICU carries its full data, so no data file is named.
    v8::V8::InitializeICU();
    g_platform = v8::platform::NewDefaultPlatform();
    v8::V8::InitializePlatform(g_platform.get());
    std::string flags = kLayerFlags;
    if (!options.extra_flags.empty()) flags += " " + options.extra_flags;
    v8::V8::SetFlagsFromString(flags.c_str(), flags.size());
    v8::V8::Initialize();
    // Before the first CppHeap allocation, with the page allocator V8 itself uses.
    cppgc::InitializeProcess(g_platform->GetPageAllocator());
  });
}

v8::Platform& V8Platform() {
  if (!g_platform) {
    std::fprintf(stderr, "V8 used before StartV8\n");
    std::abort();
  }
  return *g_platform;
}

}  // namespace zrt
