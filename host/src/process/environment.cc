#include "host/src/process/environment.h"

#include <cstdlib>

namespace zantrel_host {

EnvLookup ProcessEnv() {
  return [](std::string_view name) -> std::optional<std::string> {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
}

bool BackgroundRun(const EnvLookup& env) { return env("ZANTREL_BACKGROUND") == "1"; }

}  // namespace zantrel_host
