// Which back ends an adapter request may use, from `KESTRINE_BACKEND`. This build has two: the
// real one (Vulkan) and the one that only validates (Null). A request tries them in that fixed
// order, one request each.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gpu/adapter.h"

namespace kestrine {

struct BackendSet {
  bool vulkan = false;
  bool null = false;
  // The names skipped, each worth a warning.
  std::vector<std::string> unknown;
  // Every item was skipped: no adapter can be found.
  bool empty() const { return !vulkan && !null; }
  // Vulkan first, then Null.
  std::vector<zplatform::gpu::Backend> InOrder() const;
};

// The set the variable's value names (lower-cased, comma-separated, items trimmed); unset means
// Vulkan alone, never an implicit Null. "vulkan", "vk", "dx12" and "d3d12" name Vulkan, "noop"
// names Null; the names of back ends this build lacks are skipped like unknown ones.
BackendSet ParseBackendSet(std::optional<std::string_view> value);

// The set of the environment, read now.
BackendSet BackendSetFromEnvironment();

}  // namespace kestrine
