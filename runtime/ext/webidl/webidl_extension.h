// The WebIDL extension: "ext:webidl/00_webidl.js", the conversions and interface helpers that
// every other built-in module uses. It has no ops and no entry point; importing evaluates it.
#pragma once

#include "runtime/extension.h"

namespace zrt::ext {

Extension MakeWebIdlExtension();

}  // namespace zrt::ext
