#include "host/src/product/product.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "host/src/process/stderr_writer.h"
#include "host/src/product/messages.h"
#include "platform/clock/clock.h"

namespace zantrel_host {
namespace {
std::atomic<int64_t> g_start_ticks{0};
}  // namespace

std::string_view HostVersion() { return ZANTREL_VERSION; }

void RunUpdateHooks() {}
void UpdateStart() {}
void UpdateApplyOnExit() {}

bool LauncherWanted(const Options&) { return false; }

Product Product::Open(const Options& options) {
  WriteStderrLine(msg::VersionLine(HostVersion(), options.product));
  g_start_ticks.store(zplatform::QpcNow(), std::memory_order_release);
  return Product(options.product);
}

void Product::Start(Options&, bool) {}

void Product::StartOk(std::string_view) {}

int64_t ProcessStartTicks() { return g_start_ticks.load(std::memory_order_acquire); }

// Device threads, the engine's workers and the GPU driver's threads still run at this point:
// running static destructors under them crashed at exit now and then, so nothing is torn down
// once the output is flushed.
void ExitProcess(int code) {
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace zantrel_host
