// A vendor-side proxy for tests: a ZvPresentTarget that forwards every call to an inner interface
// object (for example the host's own exported target) and counts the calls, the way a vendor
// library wraps the swapchain it is given. It holds one reference to the inner object while it
// lives and gives it up when its own count reaches zero.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/vendor/abi/zv_present.h"

namespace zvendor::testing {

struct ProxyCounts {
  std::atomic<uint32_t> add_refs{0};
  std::atomic<uint32_t> releases{0};
  std::atomic<uint32_t> presents{0};
  std::atomic<uint32_t> get_buffers{0};
  std::atomic<uint32_t> resizes{0};
  std::atomic<bool> destroyed{false};
  // Makes Present fail with this text when not empty.
  std::string fail_present;
  // Told of each Present and of the proxy's end ("Present", "destroyed"), on the calling thread.
  std::function<void(std::string_view call)> observe;
};

// A new proxy with one reference (the caller's) over `inner`, whose reference it takes over.
ZvPresentTarget* MakeCountingProxy(ZvPresentTarget* inner, std::shared_ptr<ProxyCounts> counts);

}  // namespace zvendor::testing
