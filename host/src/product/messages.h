// Texts of the product services that a user reads.
#pragma once

#include <string>
#include <string_view>

namespace zantrel_host::msg {

inline std::string VersionLine(std::string_view version, bool product) {
  std::string line = "[host] zantrel-host " + std::string(version);
  if (product) line += " (product)";
  return line;
}

inline std::string HostJsonCannotWrite(std::string_view path) {
  return "[host] host.json: cannot write " + std::string(path);
}

}  // namespace zantrel_host::msg
