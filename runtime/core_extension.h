// The layer's own extension, registered before every other: the "ext:core/mod.js" module
// (`core` and `primordials`) and the ops behind it, timers included.
#pragma once

#include "runtime/extension.h"

namespace zrt {

inline constexpr std::string_view kCoreModuleSpecifier = "ext:core/mod.js";

Extension MakeCoreExtension();

}  // namespace zrt
