// The web extension: events, timers, base64, text encoding, performance, image data,
// DOMException and the global interfaces, as the "ext:web/..." modules (see ../README.md), with
// the native ops behind the clock, text codecs, structured clone and error locations.
#pragma once

#include "runtime/extension.h"

namespace zrt::ext {

// A value without data whose presence in the runtime's state allows the clock op behind
// `performance.now()`; the host puts it there when it creates the runtime.
struct TimersPermission {};

Extension MakeWebExtension();

}  // namespace zrt::ext
