/*
 * Resolves the running executable through its /proc symlink, reporting failure as none instead of
 * throwing.
 */
#include "host/src/process/executable_path.h"

#include <system_error>

namespace zantrel_host {

std::optional<std::filesystem::path> ExecutablePath() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return path;
}

}  // namespace zantrel_host
