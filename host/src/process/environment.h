// Reading the process environment through a lookup function, so that tests can drive every
// setting without touching the real environment.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zantrel_host {

// The raw bytes of an environment variable, or none when it is unset.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

// Looks names up in the real process environment.
EnvLookup ProcessEnv();

// `base` with `name` set to `value`; the process environment is left as it is.
EnvLookup WithVariable(EnvLookup base, std::string name, std::string value);

// True exactly when ZANTREL_BACKGROUND is "1": a run that must not take the screen or the focus.
bool BackgroundRun(const EnvLookup& env);

}  // namespace zantrel_host
