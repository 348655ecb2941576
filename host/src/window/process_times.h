// CPU figures of a measured run: the processor time of the host and of the browser's processes
// behind the page layer, and the use between two such readings per process kind.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace zantrel_host {

class PageLayer;

struct ProcessTime {
  std::string kind;  // "host", "wv-browser", "wv-renderer", ...
  pid_t pid = 0;
  double seconds = 0;  // user + system time
};
using ProcessTimes = std::vector<ProcessTime>;

// "host" first, then each process of the layer (none without one); a process gone meanwhile is
// left out.
ProcessTimes webview_process_times(PageLayer* layer);

// Percent of one processor per kind, in the order the kinds first occur in `current`, one
// decimal: each current process's time minus its time in `baseline` (0 when it was not there),
// over `elapsed_s`.
nlohmann::ordered_json cpu_usage_json(const ProcessTimes& baseline, const ProcessTimes& current,
                                      double elapsed_s);

}  // namespace zantrel_host
