/*
 * Builds the JavaScript that runs ahead of a page's own scripts by joining its pieces in a fixed
 * order inside one function, which returns early unless the document is top-level and of the
 * allowed origin. Init files come last, so they can use the globals set before them. Two further
 * helpers supply a wire script, replaceable through an environment variable, and a plain bridge
 * configuration.
 */
#include "host/src/hosting/init_script.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "host/src/hosting/messages.h"
#include "host/src/hosting/unicode_text.h"

namespace zantrel_host {
namespace {

std::optional<std::string> ReadWhole(const std::filesystem::path& path, std::string* why) {
  // A folder opens like a file here but reads as nothing.
  std::error_code ec;
  // The error_code overload does not throw: a missing path gives false here and fails at the open
  // below.
  if (std::filesystem::is_directory(path, ec)) {
    *why = std::strerror(EISDIR);
    return std::nullopt;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *why = std::strerror(errno);
    return std::nullopt;
  }
  std::ostringstream text;
  text << in.rdbuf();
  // An empty file sets failbit on text, not on in, so it passes this check and comes back as an
  // empty string.
  if (in.bad()) {
    *why = std::strerror(errno);
    return std::nullopt;
  }
  return std::move(text).str();
}

}  // namespace

zb::Result<std::string> AssembleInitScript(const InitScriptParts& parts) {
  std::string body;
  if (parts.wire_script) body += *parts.wire_script;
  // Each piece starts with ";" so that a piece whose last statement lacks one cannot run into
  // the next.
  body += "\n;globalThis.__ZW_HOST = " + parts.bridge_config.dump() + ";\n";
  body += parts.bridge_script;
  if (parts.console_script) {
    body += "\n;";
    body += *parts.console_script;
  }
  if (parts.cross_adapter) {
    body += "\n;globalThis.__ZW_OUT_PX = " + std::to_string(kCrossAdapterCanvasCap) + ";";
  }
  for (const auto& file : parts.init_files) {
    std::string why;
    auto text = ReadWhole(file, &why);
    // One unreadable file fails the whole call; the pieces joined so far are dropped.
    if (!text) return zb::MakeError(zb::ErrorKind::kIo, msg::InitFileUnreadable(file.string(), why));
    body += "\n;";
    body += *text;
  }
  // The newline before the closing brace ends a // comment on the last piece's final line, which
  // would otherwise swallow the brace.
  return "(() => { if (location.origin !== " + nlohmann::json(parts.allowed_origin).dump() +
         " || window.top !== window) return;\n" + body + "\n})();";
}

std::string WirePageScriptText(std::string_view built_in) {
  if (const char* file = std::getenv("ZANTREL_WIRE_JS")) {
    std::string why;
    auto text = ReadWhole(file, &why);
    if (text && DecodeUtf8(*text).has_value()) return std::move(*text);
  }
  return std::string(built_in);
}

nlohmann::ordered_json DefaultBridgeConfig(std::string_view version, int safe_mode, bool wire_native) {
  nlohmann::ordered_json config;
  config["version"] = std::string(version);
  config["safeMode"] = safe_mode;
  config["gpu"] = nlohmann::ordered_json::object();
  config["crashes"] = nlohmann::ordered_json::array();
  config["frames"] = wire_native;
  return config;
}

}  // namespace zantrel_host
