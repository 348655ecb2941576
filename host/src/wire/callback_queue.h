// Events that finish on other threads (the implementation's callbacks, pipeline workers) and are
// answered on the main thread by Wire::Pump. A producer appends under the channel's lock, then
// wakes the event loop.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "host/src/wire/channel.h"

namespace zantrel_host::wire {

struct WorkDone {
  uint32_t token = 0;
};
struct MapDone {
  uint32_t token = 0;
  std::optional<std::string> error;
};
struct DeviceLost {
  std::string reason;  // "destroyed" or "unknown"
  std::string message;
};
struct PipeJobDone {};

using WireEvent = std::variant<WorkDone, MapDone, DeviceLost, PipeJobDone>;

// The queue and the wake, as every producer needs them.
struct CallbackQueue {
  Channel<WireEvent> events;
  std::function<void()> wake;

  void Push(WireEvent event) {
    events.Send(std::move(event));
    if (wake) wake();
  }
};

}  // namespace zantrel_host::wire
