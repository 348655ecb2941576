/*
 * Reads the processor time of the host and the layer's processes and turns two such readings into
 * percentages. A reading leaves out processes whose time is unavailable. The comparison pairs
 * readings by process id, then sums per kind.
 */
#include "host/src/window/process_times.h"

#include <unistd.h>

#include <algorithm>

#include "host/src/presentation/report_numbers.h"
#include "host/src/process/cpu_time.h"
#include "host/src/window/pump_links.h"

namespace zantrel_host {

namespace {

constexpr const char* kHostKind = "host";

void Add(ProcessTimes& out, std::string kind, pid_t pid) {
  if (const std::optional<double> seconds = ProcessCpuSeconds(pid)) {
    out.push_back({std::move(kind), pid, *seconds});
  }
}

}  // namespace

ProcessTimes webview_process_times(PageLayer* layer) {
  ProcessTimes out;
  Add(out, kHostKind, getpid());
  if (layer != nullptr) {
    for (LayerProcess& process : layer->Processes()) Add(out, std::move(process.kind), process.pid);
  }
  return out;
}

nlohmann::ordered_json cpu_usage_json(const ProcessTimes& baseline, const ProcessTimes& current,
                                      double elapsed_s) {
  // The floor of one microsecond keeps a zero or negative interval from dividing by zero or
  // turning the signs.
  const double elapsed = std::max(elapsed_s, 0.000001);
  std::vector<std::pair<std::string, double>> kinds;
  for (const ProcessTime& process : current) {
    double before = 0;
    for (const ProcessTime& old : baseline) {
      if (old.pid == process.pid) {
        before = old.seconds;
        break;
      }
    }
    // A linear search over a vector keeps the kinds in order of first occurrence, which a sorted
    // map would lose.
    auto kind = std::find_if(kinds.begin(), kinds.end(),
                             [&](const auto& entry) { return entry.first == process.kind; });
    if (kind == kinds.end()) kind = kinds.insert(kinds.end(), {process.kind, 0.0});
    // For example, 0.5 s used within 3 s adds 16.67 percent, rounded to 16.7 at the end.
    kind->second += (process.seconds - before) / elapsed * 100;
  }
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  for (const auto& [name, percent] : kinds) out[name] = presentation::RoundedJson(percent, 1);
  return out;
}

}  // namespace zantrel_host
