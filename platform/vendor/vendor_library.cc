#include "platform/vendor/vendor_library.h"

#include <dlfcn.h>

#include <string>

#include "platform/signature/statement.h"
#include "platform/signature/verify.h"
#include "platform/vendor/messages.h"
#include "platform/vendor/verified_copy.h"

namespace zvendor {
namespace {

zb::Error Fail(std::string text) {
  return zb::MakeError(zb::ErrorKind::kUnavailable, std::move(text));
}

std::optional<uint32_t> TrustCode(zsig::VerifyOutcome outcome) {
  switch (outcome) {
    case zsig::VerifyOutcome::kValid:
      return std::nullopt;
    case zsig::VerifyOutcome::kNoSignature:
      return msg::kTrustNoSignature;
    case zsig::VerifyOutcome::kUntrustedKey:
      return msg::kTrustUntrustedKey;
    case zsig::VerifyOutcome::kInvalid:
      return msg::kTrustBadSignature;
  }
  return msg::kTrustBadSignature;
}

std::string LoadMessageName(const VendorRow& row, const std::filesystem::path& library_path) {
  return row.load_message_full_path ? library_path.string() : std::string(row.library());
}

// One file of the row: present, then signed by a trusted vendor key. The copy, when asked for,
// is what the caller may load.
zb::Result<HashedFile> CheckFile(const VendorRow& row, const std::filesystem::path& path,
                                 bool copy, const zsig::TrustTable& trust) {
  auto hashed = HashFile(path, {.follow_links = row.follow_links, .copy = copy});
  if (!hashed.ok()) {
    // The copy is the first step of loading: its failure is a load failure.
    if (hashed.error().kind == zb::ErrorKind::kIo) {
      return Fail(msg::LoadLibraryFailed(LoadMessageName(row, path), hashed.error().message));
    }
    return Fail(msg::Missing(path.string(), row.missing_hint));
  }
  const auto sig = zsig::ReadSignatureFile(path.string() + ".sig", row.follow_links);
  const std::string statement = zsig::VendorStatement(path.filename().string(), hashed->sha256);
  if (auto code = TrustCode(zsig::VerifyStatement(trust, zsig::Purpose::kVendor, statement, sig))) {
    return Fail(msg::SignatureNotValid(path.string(), *code));
  }
  return hashed;
}

// dlerror names the object by the descriptor path, which tells the user nothing.
std::string LoaderError(const std::string& fd_path) {
  const char* text = ::dlerror();
  std::string error = text != nullptr ? text : "";
  const std::string prefix = fd_path + ": ";
  if (error.starts_with(prefix)) error.erase(0, prefix.size());
  return error;
}

}  // namespace

zb::Result<VendorLibrary> LoadVendorLibrary(const VendorRow& row,
                                            const std::filesystem::path& exe_dir,
                                            const zsig::TrustTable& trust,
                                            const LoadHooks& hooks) {
  const std::filesystem::path library_path = exe_dir / row.library();
  HashedFile library;
  for (std::string_view file : row.files) {
    const bool loaded = file == row.library();
    auto checked = CheckFile(row, exe_dir / file, loaded, trust);
    if (!checked.ok()) return std::move(checked).error();
    if (loaded) library = std::move(checked).value();
  }
  if (hooks.before_load) hooks.before_load();

  const std::string fd_path = "/proc/self/fd/" + std::to_string(library.memfd.get());
  const std::string load_name = LoadMessageName(row, library_path);
  VendorLibrary out;
  out.module = ::dlopen(fd_path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (out.module == nullptr) return Fail(msg::LoadLibraryFailed(load_name, LoaderError(fd_path)));
  // Loaded: the descriptor now names the library for the dynamic loader and must never be
  // reused for another file.
  (void)library.memfd.release();

  for (const char* name : row.exports) {
    void* symbol = ::dlsym(out.module, name);
    if (symbol == nullptr) return Fail(msg::NoExport(row.library(), name));
    out.exports.push_back(symbol);
  }
  return out;
}

}  // namespace zvendor
