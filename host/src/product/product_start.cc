// Product::Start, Product::StartOk and the page bridge's configuration.
#include <string>
#include <utility>

#include "host/src/process/environment.h"
#include "host/src/process/stderr_writer.h"
#include "host/src/product/adapter_probe.h"
#include "host/src/product/browser_runtime.h"
#include "host/src/product/crash_report.h"
#include "host/src/product/crash_reporter.h"
#include "host/src/product/messages.h"
#include "host/src/product/product.h"
#include "host/src/product/runtime_missing_dialog.h"
#include "host/src/product/start_decision.h"
#include "platform/clock/clock.h"
#include "platform/gpu/adapter.h"

namespace zantrel_host {
namespace {

// The bound given to PendingCrashReports. The stderr line counts the list it returns, and the page
// gets that same list.
constexpr size_t kEarlierReportsForThePage = 3;

// GuardIsReset must accept this shape, or StartOk would save a guard that is already reset.
zb::Json ResetGuard() { return zb::Json{{"fails", 0}, {"pending", false}}; }

// Strict about types: a missing member, a "pending" of 0 or a "fails" of 0.0 is not a reset guard,
// and StartOk then writes a proper one.
bool GuardIsReset(const zb::Json& content) {
  const auto guard = content.find("guard");
  if (guard == content.end() || !guard->is_object()) return false;
  const auto pending = guard->find("pending");
  const auto fails = guard->find("fails");
  // The type checks come before the reads, because get throws on a value of the wrong type.
  return pending != guard->end() && pending->is_boolean() && !pending->get<bool>() &&
         fails != guard->end() && fails->is_number_integer() && fails->get<int64_t>() == 0;
}

}  // namespace

void Product::Start(Options& options, bool shader_compiler_found,
                    zplatform::gpu::Backend backend) {
  const EnvLookup env = ProcessEnv();
  // Done before the guard is written, so a missing browser runtime is not counted as a failed
  // start.
  if (options.product && !BrowserRuntimeVersion()) {
    const auto opener = MakeSystemLinkOpener();
    WebView2MissingDialog(BrowserGameAddress(), options.background, env, *opener);
    ExitProcess(4);
  }

  // Takes the result of a probe begun by BeginAdapterProbe, or probes now when there was none.
  const std::optional<GpuInfo> adapter =
      probe_ ? probe_->Take() : ProbeAdapter(backend, options.adapter == "low");
  probe_.reset();

  // The guard counts this start as failed before anything else can fail; StartOk takes it back.
  std::optional<uint32_t> failed_starts;
  // Without a data folder there is no guard: failed_starts stays empty and nothing is saved.
  if (data_folder_) {
    HostJson host = ReadHostJson(*data_folder_);
    // Read before the guard is replaced. "fails" 1 with "pending" true counts as 2 and is saved as
    // 2, pending again; if StartOk never comes, the next start counts 3.
    failed_starts = FailedStarts(host.content);
    zb::JsonMapInsert(host.content, "guard",
                      zb::Json{{"fails", *failed_starts}, {"pending", true}});
    SaveHostJson(host);
    failed_starts_ = *failed_starts;
    saved_window_ = ParseWindowPrefs(host);
    // Moved last, after the window settings have been read from it. StartOk saves this copy.
    host_file_ = std::move(host);
  }

  const StartDecision decision =
      DecideStart(failed_starts, adapter, options, shader_compiler_found);
  for (const std::string& line : decision.lines) WriteStderrLine(line);
  // Changes the caller's options, so they must be used after Start to reflect the decision.
  decision.ApplyTo(options);
  safe_mode_ = decision.safe_mode;
  ray_query_off_ = decision.ray_query_off;
  gpu_info_ = decision.gpu;

  // Placed after the decision because the configuration carries the adapter and the safe mode it
  // settled.
  InstallCrashReporter(
      CrashConfig{crash_folder_, gpu_info_, std::string(HostVersion()), product_, safe_mode_});

  if (product_) {
    crash_reports_ = PendingCrashReports(crash_folder_, kEarlierReportsForThePage);
    if (!crash_reports_.empty()) WriteStderrLine(msg::EarlierCrashReportsLine(crash_reports_.size()));
  }
}

// Has an effect only before Start, which takes the result and lets go of the probe.
void Product::BeginAdapterProbe(zplatform::gpu::Backend backend, bool low_power,
                                bool keep_instance) {
  probe_ = std::make_shared<AdapterProbe>(backend, low_power, keep_instance);
}

void Product::StartOk(std::string_view reason) {
  // Later calls do nothing, so the first reason is the one reported.
  if (start_confirmed_) return;
  start_confirmed_ = true;
  // Without a host file neither the guard nor the line below is written.
  if (!host_file_) return;
  if (!GuardIsReset(host_file_->content)) {
    zb::JsonMapInsert(host_file_->content, "guard", ResetGuard());
    SaveHostJson(*host_file_);
  }
  const int64_t start = ProcessStartTicks();
  // A start time of 0 is unknown and reported as 0.0 seconds. Otherwise the ticks since then are
  // divided by the clock's ticks per second.
  const double seconds =
      start == 0 ? 0.0
                 : static_cast<double>(zplatform::QpcNow() - start) / zplatform::kClockFrequency;
  WriteStderrLine(msg::StartOkLine(reason, seconds));
}

// ordered_json keeps the members in the order they are added here.
nlohmann::ordered_json Product::HostBridgeConfig(bool frames) const {
  nlohmann::ordered_json config = nlohmann::ordered_json::object();
  config["version"] = HostVersion();
  config["safeMode"] = safe_mode_;
  config["gpu"] = gpu_info_;
  // Created before the loop, so a run without reports gives the page an empty array and not a
  // missing member.
  config["crashes"] = nlohmann::ordered_json::array();
  for (const auto& report : crash_reports_) config["crashes"].push_back(report);
  config["frames"] = frames;
  return config;
}

}  // namespace zantrel_host
