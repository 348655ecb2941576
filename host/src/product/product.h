// What start-up and shutdown need of the product services: the run's Product record (data
// folder, host.json, crash folder), the version text, the process start clock and the exit.
// The crash-loop guard and self-update are not built yet; their calls do nothing. The launcher's
// start-up is product_launcher.h's.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/src/command_line/options.h"
#include "host/src/product/host_json.h"

namespace zantrel_host {

// "<project version>+<build id>", e.g. "0.1.0+1a2b3c4d5": the build id is the commit's 9-digit
// short hash, "0" outside a git checkout.
std::string_view HostVersion();

// Lets the update client handle its start-up hooks. Nothing to handle without an update client.
void RunUpdateHooks();
// Starts the update check. Without an update client there is none.
void UpdateStart();
// Hands a downloaded update to the updater. Without an update client none is ever downloaded.
void UpdateApplyOnExit();

class Product {
 public:
  // Starts the process start clock; in product mode settles and creates the data folder and
  // captures stderr into its host.log; then prints the version line (the first line of host.log)
  // and settles the crash folder.
  static Product Open(const Options& options);

  // Crash-loop guard, adapter and safe mode, crash reporting; may change `options`. Installs
  // the crash reporter only, for now.
  void Start(Options& options, bool shader_compiler_found);
  // Marks a successful start (product mode only). Nothing yet.
  void StartOk(std::string_view reason);

  // Writes host.json; a failure prints the cannot-write line and is otherwise ignored.
  void SaveHostJson(const HostJson& host) const;
  // Rewrites the window section of the host file (keeping its place) and saves the file; nothing
  // in a background run or without a host file.
  void SaveWindowState(const WindowPrefs& state);

  bool product() const { return product_; }
  const std::filesystem::path& crash_folder() const { return crash_folder_; }
  const std::optional<std::filesystem::path>& data_folder() const { return data_folder_; }
  const std::optional<HostJson>& host_file() const { return host_file_; }
  // Product start loads the host file; until then saves do nothing.
  void set_host_file(HostJson host) { host_file_ = std::move(host); }

 private:
  Product(bool product, bool background) : product_(product), background_(background) {}

  std::filesystem::path crash_folder_;
  std::vector<nlohmann::ordered_json> crash_reports_;
  std::optional<std::filesystem::path> data_folder_;
  std::optional<HostJson> host_file_;
  nlohmann::ordered_json gpu_info_;  // null until product start
  uint32_t failed_starts_ = 0;
  bool product_;
  // A background run must not overwrite the player's window settings with its forced window.
  bool background_;
  bool start_confirmed_ = false;
  uint8_t safe_mode_ = 0;
};

// The clock value at Product::Open, which "ms since start" values count from (0 before it).
int64_t ProcessStartTicks();

// Ends the process with `code`: puts stderr back (so the log capture writes what is left),
// flushes standard output and exits.
[[noreturn]] void ExitProcess(int code);

}  // namespace zantrel_host
