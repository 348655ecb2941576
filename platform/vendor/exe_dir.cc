/*
 * Finds the running program's folder in two steps: it reads the /proc/self/exe link, then takes
 * the parent of that result, passing a failed read through unchanged.
 */
#include "platform/vendor/exe_dir.h"

#include <system_error>

#include "platform/vendor/messages.h"

namespace zvendor {

zb::Result<std::filesystem::path> ReadExecutablePath() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return zb::MakeError(zb::ErrorKind::kIo, ec.message());
  return path;
}

zb::Result<std::filesystem::path> ExeDirOf(const zb::Result<std::filesystem::path>& exe) {
  if (!exe.ok()) return exe.error();
  // A bare file name has no parent and ends here as kUnavailable.
  if (!exe->has_parent_path()) {
    return zb::MakeError(zb::ErrorKind::kUnavailable, std::string(msg::kExeDir));
  }
  return exe->parent_path();
}

}  // namespace zvendor
