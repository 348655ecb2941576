// The host's exported present target as the adapters see it (internal to this folder).
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "platform/present/swapchain_target.h"
#include "platform/vendor/abi/zv_present.h"

namespace zvendor {

struct ExportedTarget : ZvPresentTarget {
  std::shared_ptr<zpresent::SwapchainTarget> target;
  std::atomic<uint32_t> references{1};
  std::string last_failure;
};

// Identifies the host's own objects among those a vendor hands back.
extern const ZvPresentTargetTable kExportedTargetTable;

}  // namespace zvendor
