// The browser runtime's version, asked once per process and kept: asking means running the
// browser (`--version` took 53-65 ms here), and both the launcher decision and the start-up check
// want it.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace zantrel_host {

// The installed runtime's version; none when no runtime is installed. The first call asks, every
// later call answers the same.
const std::optional<std::string>& BrowserRuntimeVersion();

// Test programs: replaces the lookup that the first BrowserRuntimeVersion call makes (the
// installed browser's `--version`). Does nothing once the version has been asked.
void SetBrowserRuntimeLookup(std::function<std::optional<std::string>()> lookup);

}  // namespace zantrel_host
