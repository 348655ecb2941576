// For the host operations' tests: `show(fn)` gives fn's result (strings as they are, anything
// else as JSON) or, when it throws, "<class>/<name>: <message>", so one expected text states
// both the value and the script-visible error class.
#pragma once

namespace zantrel_host::script_testing {

inline constexpr char kShowJs[] = R"js(
globalThis.show = (fn) => {
  try {
    const v = fn();
    if (typeof v === "string") return v;
    return v === undefined ? "undefined" : JSON.stringify(v);
  } catch (e) {
    return `${e?.constructor?.name}/${e?.name}: ${e?.message}`;
  }
};
)js";

}  // namespace zantrel_host::script_testing
