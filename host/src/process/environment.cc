/*
 * Builds environment lookups as closures: one reads the process environment at each call, another
 * overlays a single name on a base lookup.
 */
#include "host/src/process/environment.h"

#include <cstdlib>
#include <utility>

namespace zantrel_host {

EnvLookup ProcessEnv() {
  return [](std::string_view name) -> std::optional<std::string> {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
}

EnvLookup WithVariable(EnvLookup base, std::string name, std::string value) {
  return [base = std::move(base), name = std::move(name),
          value = std::move(value)](std::string_view wanted) -> std::optional<std::string> {
    if (wanted == name) return value;
    // Calling an empty std::function would throw, so an empty base counts as having no variables.
    return base ? base(wanted) : std::nullopt;
  };
}

bool BackgroundRun(const EnvLookup& env) { return env("ZANTREL_BACKGROUND") == "1"; }

}  // namespace zantrel_host
