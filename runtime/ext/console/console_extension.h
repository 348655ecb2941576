// The console extension: "ext:console/01_console.js" (the `Console` class, `inspect`, the
// custom-inspect symbol and filtered views) and the few ops the formatter needs to see inside
// promises and proxies.
#pragma once

#include "runtime/extension.h"

namespace zrt::ext {

Extension MakeConsoleExtension();

}  // namespace zrt::ext
