// What start-up and shutdown need of the product services: the run's Product record (data
// folder, host.json, crash folder, crash-loop guard, safe mode, GPU information), the version
// text, the process start clock and the exit. The launcher's start-up is product_launcher.h's;
// the update check is update_main.h's, its apply step and hooks update_apply.h's.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/src/command_line/options.h"
#include "host/src/product/host_json.h"

namespace zplatform::gpu {
enum class Backend;
}

namespace zantrel_host {

class AdapterProbe;

// "<project version>+<build id>", e.g. "0.1.0+1a2b3c4d5": the build id is the commit's 9-digit
// short hash, "0" outside a git checkout.
std::string_view HostVersion();


class Product {
 public:
  // Starts the process start clock; in product mode settles and creates the data folder and
  // captures stderr into its host.log; then prints the version line (the first line of host.log)
  // and settles the crash folder.
  static Product Open(const Options& options);

  // Once, before the vendor libraries and the window: in product mode the browser runtime check
  // (missing: the dialog and exit code 4); the adapter the run gets on `backend`, described; in
  // product mode the crash-loop guard over host.json (the start counts as failed until StartOk);
  // the safe mode; the option changes it brings (`options` is changed); the crash reporter with
  // the GPU information; in product mode the crash reports of earlier runs for the page.
  void Start(Options& options, bool shader_compiler_found, zplatform::gpu::Backend backend);
  // Starts the adapter probe of Start on a thread of its own, so the rest of start-up runs beside
  // it; Start then waits for its answer where it needs it. `keep_instance` hands the probe's
  // instance to the script's first adapter request. Start's `backend` must be the same.
  void BeginAdapterProbe(zplatform::gpu::Backend backend, bool low_power, bool keep_instance);
  // Confirms the start once per run: the first call marks it, later ones do nothing. In product
  // mode it resets the guard (written only when it is not reset already) and prints the line.
  void StartOk(std::string_view reason);
  bool start_confirmed() const { return start_confirmed_; }

  // The page's globalThis.__ZW_HOST: "version", "safeMode", "gpu", "crashes" and "frames" (the
  // bridge reports the drawn frames itself: the page keeps the browser's own WebGPU).
  nlohmann::ordered_json HostBridgeConfig(bool frames) const;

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
  // The window section host.json held at the start; none without one or outside product mode.
  const std::optional<WindowPrefs>& saved_window() const { return saved_window_; }
  uint32_t failed_starts() const { return failed_starts_; }
  uint8_t safe_mode() const { return safe_mode_; }
  // The page wire must withhold ray queries (safe mode 1 or 2, or --caps -rayquery).
  bool ray_query_off() const { return ray_query_off_; }
  const nlohmann::ordered_json& gpu_info() const { return gpu_info_; }
  const std::vector<nlohmann::ordered_json>& crash_reports() const { return crash_reports_; }

 private:
  Product(bool product, bool background) : product_(product), background_(background) {}

  // Shared so the record stays copyable; only the start takes its answer.
  std::shared_ptr<AdapterProbe> probe_;

  std::filesystem::path crash_folder_;
  std::vector<nlohmann::ordered_json> crash_reports_;
  std::optional<std::filesystem::path> data_folder_;
  std::optional<HostJson> host_file_;
  std::optional<WindowPrefs> saved_window_;
  nlohmann::ordered_json gpu_info_;  // null until product start
  uint32_t failed_starts_ = 0;
  bool product_;
  // A background run must not overwrite the player's window settings with its forced window.
  bool background_;
  bool start_confirmed_ = false;
  bool ray_query_off_ = false;
  uint8_t safe_mode_ = 0;
};

// The clock value at Product::Open, which "ms since start" values count from (0 before it).
int64_t ProcessStartTicks();

// Ends the process with `code`: puts stderr back (so the log capture writes what is left),
// flushes standard output and exits.
[[noreturn]] void ExitProcess(int code);

}  // namespace zantrel_host
