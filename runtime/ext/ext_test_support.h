// Test helpers for the web extensions: a runtime with the four extensions in the script
// runtime's order, whose test entry module puts every module's namespace on `globalThis.ext`
// (`ext.webidl`, `ext.console`, `ext.url`, `ext.event`, ...), a `show(fn)` helper,
// `throwDom(name, message)`, an op that fails with a DOMException op error, and `hostObject()`,
// which makes an object with internal fields as native classes do.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/runtime.h"

namespace zplatform {
class Clock;
}

namespace zrt::ext::testing {

struct WebRuntimeOptions {
  zplatform::Clock* clock = nullptr;
  // Put the timers permission into the runtime's state, as the host extension does.
  bool timers_permission = true;
};

std::unique_ptr<Runtime> MakeWebRuntime(WebRuntimeOptions options = {});

// Evaluates `expression` inside `show(() => ...)`: the result as a string (strings as they
// are, other values through String), or "<ErrorName>: <message>" when it throws.
std::string Show(Runtime& runtime, std::string_view expression);

// A row of an expression table: what `Show` gives for `expression`.
struct ShowCase {
  std::string expression;
  std::string expected;
};

// Checks every row, reporting each mismatch with its expression.
void ExpectShows(Runtime& runtime, const std::vector<ShowCase>& cases);

}  // namespace zrt::ext::testing
