// What the wire keeps per buffer client id from its CREATE: its size, whether its usage has
// COPY_DST, and whether it is mapped.
#pragma once

#include <cstdint>

namespace zantrel_host::wire {

struct BufferInfo {
  uint64_t size = 0;
  bool copy_dst = false;
  bool mapped = false;
  bool operator==(const BufferInfo&) const = default;
};

}  // namespace zantrel_host::wire
