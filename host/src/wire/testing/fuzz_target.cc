// The libFuzzer entry: one input replayed through a fresh wire.
#include <cstddef>
#include <cstdint>

#include "host/src/wire/testing/replay.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zantrel_host::wire::testing::ReplayInput(std::span<const uint8_t>(data, size),
                                           [](std::string_view) {});
  return 0;
}
