// The event loop's application state: one record for the whole run, handed mutably to every
// handler on the main thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "host/src/options.h"
#include "host/src/shared.h"

namespace zantrel_host {

struct App {
  App(Options options_in, int64_t now)
      : options(std::move(options_in)), last_frame_at(now), shared(std::make_shared<Shared>()) {}

  // Ends the run with `code` unless an earlier request did: the first one wins.
  void RequestExit(int32_t code) {
    if (exiting) return;
    exiting = true;
    exit_code = code;
  }

  Options options;
  // Seconds from first_frame_at to each counted frame, for the exit statistics.
  std::vector<double> frame_times;
  // Clock ticks (platform/clock) of the start of the last script frame or page tick.
  int64_t last_frame_at;
  std::optional<int64_t> first_frame_at;
  uint64_t frame_count = 0;
  int32_t exit_code = 0;
  bool exiting = false;
  std::shared_ptr<Shared> shared;
};

}  // namespace zantrel_host
