/*
 * Settles the shader compiler's path through a chain of fallbacks that ends in one file check,
 * reports a vendor library error that is fatal outside product mode, and splices the launcher's
 * query into a page address. The path helpers hand an optional along, where empty means nothing
 * found so far. No state is kept between calls.
 */
#include "host/src/shell/startup.h"

#include <system_error>

#include "host/src/process/executable_path.h"
#include "host/src/process/stderr_writer.h"
#include "host/src/product/product.h"
#include "host/src/shell/messages.h"

namespace zantrel_host {

void ReportSdkError(bool product, std::string_view option, std::string_view error) {
  WriteStderrLine(msg::SdkErrorLine(option, error));
  if (!product) ExitProcess(1);
}

std::optional<std::filesystem::path> KeepIfFile(std::optional<std::filesystem::path> path) {
  if (!path) return std::nullopt;
  std::error_code ec;
  // symlink_status: a link is refused even when it points at a file.
  const auto status = std::filesystem::symlink_status(*path, ec);
  if (ec || status.type() != std::filesystem::file_type::regular) return std::nullopt;
  return path;
}

std::optional<std::filesystem::path> DxcBesideExe(std::optional<std::filesystem::path> path) {
  if (path) return path;
  auto exe = ExecutablePath();
  if (!exe) return std::nullopt;
  return exe->parent_path() / kDxcFileName;
}

std::optional<std::filesystem::path> ShaderCompilerPath(const Options& options,
                                                        const EnvLookup& env) {
  std::optional<std::filesystem::path> path = options.dxc;
  if (!path) {
    if (auto from_env = env("ZANTREL_DXC")) path = std::filesystem::path(*from_env);
  }
  // The check comes after the choice of source: a --dxc that names a folder gives nullopt and does
  // not fall back to ZANTREL_DXC.
  return KeepIfFile(DxcBesideExe(std::move(path)));
}

std::string AddLauncherQuery(std::string_view address) {
  const size_t hash = address.find('#');
  const std::string_view base = address.substr(0, hash);
  std::string out(base);
  // Only the part before '#' decides, so "/p#x?y" gets '?'.
  out += base.find('?') != std::string_view::npos ? '&' : '?';
  out += "login=0&from=launcher";
  if (hash != std::string_view::npos) out += address.substr(hash);
  return out;
}

}  // namespace zantrel_host
