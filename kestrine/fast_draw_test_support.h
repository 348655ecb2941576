// What the tests and the benchmark of the per-draw fast paths need from script:
//   - `fullMethods.<Class>.<method>`: the full methods of the three encoder classes, made from the
//     class table exactly as the prototypes got them before the WebGPU module put its wrappers
//     in their place, so a script can call the full road directly;
//   - `fastDrawCounts(opName)`: [fast entry calls, slow entry calls, declined calls] of the op
//     on this thread so far;
//   - `fastOps.<op name>`: the 23 ops, for scripts that call them directly.
#pragma once

#include "runtime/extension.h"

namespace kestrine::testing {

zrt::Extension FastDrawTestExtension();

}  // namespace kestrine::testing
