// The state of the page's host calls (UP, UP_EVAL, FG_PREP): the vendor objects start-up made,
// the upscalers the current document created, a frame-generation switch waiting for the frame
// boundary, and the counters the statistics read.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "host/src/presentation/reflex_sleep_gate.h"
#include "host/src/wire/frame_gen.h"
#include "host/src/wire/upscaler_host.h"

namespace zantrel_host::wire {

// The UP call numbers.
enum class UpCall : uint32_t {
  kQuery = 1,
  kCreate = 2,
  kStats = 3,
  kDestroy = 4,
  kReflexSet = 5,
  kReflexStats = 6,
  kFgQuery = 7,
  kFgSet = 8,
  kFgStats = 9,
  kFgCapture = 10,
  kUpdateState = 11,
  kUpdateRestart = 12,
};

struct PendingFramegen {
  bool enabled = false;
  uint32_t flags = 0;
  bool limit = true;
  uint32_t token = 0;  // 0: no reply wanted
};

struct HostCallsState {
  std::shared_ptr<UpscalerHost> upscaler_host;  // absent without --sl, --fsr and --xess
  std::shared_ptr<FrameGen> frame_gen;          // absent without --fg
  std::vector<uint32_t> page_upscalers;
  std::optional<PendingFramegen> pending_framegen;
  // The Reflex sleep before frame ticks (its thread and the samples the statistics report).
  presentation::ReflexSleepGate reflex_gate;
  // Successful UP_EVAL and FG_PREP records since the last statistics reset.
  uint64_t evaluates = 0;
  uint64_t prepares = 0;
  // Nothing drains the limiter yet: 0.
  uint64_t limiter_drains = 0;
};

}  // namespace zantrel_host::wire
