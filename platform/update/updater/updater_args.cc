/*
 * Turns the argument list into absolute paths, a file name and a descriptor number, or into one
 * usage error. A loop first gathers the raw strings, in whatever order the options come. Checks
 * and conversions run only once the required options are there.
 */
#include "platform/update/updater/updater_args.h"

#include <charconv>
#include <optional>

#include "platform/update/updater/messages.h"

namespace zupdater {
namespace {

zb::Error Usage() { return zb::MakeError(zb::ErrorKind::kInvalidInput, std::string(msg::kUsage)); }

bool IsPlainFileName(const std::string& name) {
  // The length 2 keeps the NUL in the search set; without it the literal would end after the
  // slash.
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\0", 2)) == std::string::npos;
}

}  // namespace

zb::Result<UpdaterArgs> ParseUpdaterArgs(const std::vector<std::string>& args) {
  std::optional<std::string> root, package, exe, wait_fd;
  bool restart = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& flag = args[i];
    if (flag == "--restart") {
      if (restart) return Usage();
      restart = true;
      continue;
    }
    std::optional<std::string>* slot = flag == "--root"      ? &root
                                       : flag == "--package" ? &package
                                       : flag == "--exe"     ? &exe
                                       : flag == "--wait-fd" ? &wait_fd
                                                             : nullptr;
    // The next argument is taken whatever it looks like: `--root --exe` makes `--exe` the root.
    if (slot == nullptr || slot->has_value() || i + 1 == args.size()) return Usage();
    *slot = args[++i];
  }
  if (!root || !package || !exe || !wait_fd || root->empty() || package->empty() ||
      !IsPlainFileName(*exe)) {
    return Usage();
  }
  int fd = -1;
  const auto [end, ec] = std::from_chars(wait_fd->data(), wait_fd->data() + wait_fd->size(), fd);
  // `3x` parses as 3 but stops before the x, so the end check refuses it; `-1` parses whole and
  // falls to the sign check.
  if (ec != std::errc() || end != wait_fd->data() + wait_fd->size() || fd < 0) return Usage();

  std::error_code error;
  UpdaterArgs out;
  out.root = std::filesystem::absolute(*root, error).lexically_normal();
  if (error) return Usage();
  out.package = std::filesystem::absolute(*package, error).lexically_normal();
  if (error) return Usage();
  // "<root>/" normalises to a trailing empty name; the steps join names onto the root.
  if (!out.root.has_filename()) out.root = out.root.parent_path();
  out.exe = *exe;
  out.wait_fd = fd;
  out.restart = restart;
  return out;
}

}  // namespace zupdater
