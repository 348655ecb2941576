// The page layer's queues, emptied once per pump iteration on the main thread: the host events its
// own handlers queued (renderer failures, Alt+Enter) and the page's messages (the host bridge's
// requests, the overlay's rectangles and focus, and the rest, which belongs to the wire in a page
// run and to the script in a script run with an overlay). What they change is the App's: window
// requests, the pointer lock, the frame clock, the measured window and the run's end.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "host/src/window/process_times.h"
#include "host/src/window/window_mode.h"

namespace zantrel_host {

struct App;

// A measured window's start: when, and the CPU seconds of the host and the layer's processes.
struct CpuMark {
  int64_t at = 0;
  ProcessTimes times;
};

// What the page's messages keep between drains.
struct PageMessageState {
  std::optional<CpuMark> cpu_mark;
  // The CPU use of the last measured window that ended; null until one did.
  nlohmann::ordered_json cpu_result;
  // When the page was last reloaded after a renderer failure.
  std::optional<int64_t> last_reload;
};

// "windowed", "borderless", "exclusive"; any other text is no mode.
std::optional<WindowMode> ParseWindowMode(std::string_view text);

// The drain's middle: the layer's host events, then the page's messages, each list taken whole
// before its first entry is handled (a handler may queue more; those wait for the next drain).
void DrainLayerQueues(App& app);

// One page message ({"type": ...} forms first; the rest goes to the wire or the script).
void HandlePageMessage(App& app, const nlohmann::ordered_json& message, int64_t arrival_qpc);

// A {"type":"process-failed"} host event: a crash report in product mode, then a reload of the
// page or the end of the run with exit code 3.
void HandleProcessFailed(App& app, const nlohmann::ordered_json& event);

}  // namespace zantrel_host
