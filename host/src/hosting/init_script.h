// The one script a page run's documents get before their own: the wire page script with its
// configuration, the host bridge with its configuration, console forwarding, the canvas pixel cap
// and the user's init files, all behind one origin gate (top-level documents of the allowed origin
// only), so no other document sees the host's pieces or their configuration.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace zantrel_host {

// The canvas pixel cap of a present that crosses adapters (2560 x 1440).
inline constexpr uint64_t kCrossAdapterCanvasCap = 3686400;

struct InitScriptParts {
  std::string allowed_origin;
  // None with --wire-native: the page runs without the wire.
  std::optional<std::string> wire_script;  // already preceded by its configuration
  nlohmann::ordered_json bridge_config;
  std::string_view bridge_script;
  std::optional<std::string_view> console_script;  // --wire-console, always in product mode
  bool cross_adapter = false;
  std::vector<std::filesystem::path> init_files;  // --wire-init, in command-line order
};

// The gated script; an unreadable init file is the error "--wire-init {path}: {reason}".
zb::Result<std::string> AssembleInitScript(const InitScriptParts& parts);

// The wire page script: the file named by ZANTREL_WIRE_JS when it is set and reads as valid
// UTF-8; otherwise, silently, `built_in`.
std::string WirePageScriptText(std::string_view built_in);

// The bridge configuration of a page without the run's product record (the page scripts' own
// tests): no GPU description, no crash reports. A run's page gets Product::HostBridgeConfig.
nlohmann::ordered_json DefaultBridgeConfig(std::string_view version, int safe_mode, bool wire_native);

}  // namespace zantrel_host
