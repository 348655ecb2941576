// What start-up and shutdown need of the product services (data folder, log file, launcher,
// crash-loop guard, crash reports, self-update). Those services are not built yet; each call
// does the part that holds in every mode (the version line, the process start clock, the exit)
// and nothing else.
#pragma once

#include <cstdint>
#include <string_view>

#include "host/src/command_line/options.h"

namespace zantrel_host {

// The version of this executable, e.g. "0.1.0".
std::string_view HostVersion();

// Lets the update client handle its start-up hooks. Nothing to handle without an update client.
void RunUpdateHooks();
// Starts the update check. Without an update client there is none.
void UpdateStart();
// Hands a downloaded update to the updater. Without an update client none is ever downloaded.
void UpdateApplyOnExit();

// Whether the launcher window comes first. Never, while no browser runtime is built.
bool LauncherWanted(const Options& options);

class Product {
 public:
  // Prints the version line (" (product)" in product mode) and starts the process start clock.
  static Product Open(const Options& options);

  // Crash-loop guard, adapter and safe mode, crash reporting; may change `options`. Nothing yet.
  void Start(Options& options, bool shader_compiler_found);
  // Marks a successful start (product mode only). Nothing yet.
  void StartOk(std::string_view reason);

  bool product() const { return product_; }

 private:
  explicit Product(bool product) : product_(product) {}
  bool product_;
};

// The clock value at Product::Open, which "ms since start" values count from (0 before it).
int64_t ProcessStartTicks();

// Ends the process with `code` after flushing what is buffered.
[[noreturn]] void ExitProcess(int code);

}  // namespace zantrel_host
