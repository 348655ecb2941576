#include "host/src/product/product.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "host/src/process/environment.h"
#include "host/src/process/executable_path.h"
#include "host/src/process/stderr_writer.h"
#include "host/src/product/data_folder.h"
#include "host/src/product/messages.h"
#include "host/src/product/stderr_capture.h"
#include "platform/clock/clock.h"

namespace zantrel_host {
namespace {

std::atomic<int64_t> g_start_ticks{0};

// Set once: a later call keeps the first value.
void MarkProcessStart() {
  int64_t unset = 0;
  g_start_ticks.compare_exchange_strong(unset, zplatform::QpcNow(), std::memory_order_acq_rel);
}

}  // namespace


Product Product::Open(const Options& options) {
  namespace fs = std::filesystem;
  MarkProcessStart();
  fs::path exe_folder;
  if (auto exe = ExecutablePath()) exe_folder = exe->parent_path();

  Product product(options.product, options.background);
  if (options.product) {
    product.data_folder_ = DataFolder(options.data, ProcessEnv());
    std::error_code ignored;  // later writes into the folder report their own failures
    fs::create_directories(*product.data_folder_, ignored);
    CaptureStderr(*product.data_folder_ / "host.log");
  }
  WriteStderrLine(msg::VersionLine(HostVersion(), options.product));
  product.crash_folder_ = (options.product ? *product.data_folder_ : exe_folder) / "crashes";
  return product;
}

void Product::SaveHostJson(const HostJson& host) const {
  if (!WriteHostJson(host)) WriteStderrLine(msg::HostJsonCannotWrite(host.path.string()));
}

void Product::SaveWindowState(const WindowPrefs& state) {
  if (background_ || !host_file_) return;
  zb::JsonMapInsert(host_file_->content, "window", WindowSection(state));
  SaveHostJson(*host_file_);
}

int64_t ProcessStartTicks() { return g_start_ticks.load(std::memory_order_acquire); }

// Device threads, the engine's workers and the GPU driver's threads still run at this point:
// running static destructors under them crashed at exit now and then, so nothing is torn down
// once the output is flushed.
void ExitProcess(int code) {
  RestoreStderr();
  std::fflush(nullptr);  // standard output and every other stream still buffered
  std::_Exit(code);
}

}  // namespace zantrel_host
