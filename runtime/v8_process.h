// Process-wide start of V8: platform, ICU, flags and cppgc. Runs once per process; every
// Runtime calls it, and tests may call it first to add flags.
#pragma once

#include <string>

namespace v8 {
class Platform;
}

namespace zrt {

struct V8StartOptions {
  // Added after the layer's own flags ("--expose-gc" in tests, for instance).
  std::string extra_flags;
};

// Starts V8 on the first call; later calls return at once and ignore their options, since V8
// reads its flags only before it initialises.
void StartV8(const V8StartOptions& options = {});

// The platform of the started V8; StartV8 must have run.
v8::Platform& V8Platform();

}  // namespace zrt
