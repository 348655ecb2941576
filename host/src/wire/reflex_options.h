// Reflex's frame options as the wire sets them for the page: the Streamline binding's one call
// the wire needs beyond its latency markers.
#pragma once

#include <cstdint>

#include "base/result.h"

namespace zantrel_host::wire {

class ReflexOptions {
 public:
  virtual ~ReflexOptions() = default;
  // mode 0 off, 1 on, 2 boost; the frame limit in microseconds (0: none).
  virtual zb::Status reflex_set_options(uint32_t mode, uint32_t frame_limit_us) = 0;
};

}  // namespace zantrel_host::wire
