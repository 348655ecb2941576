// Texts of vendor-library loading. The hints after a missing file name the vendors' own fetch
// script, which this project does not have (README).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace zvendor::msg {

inline constexpr std::string_view kExeDir = "exe dir";

inline constexpr std::string_view kStreamlineMissing =
    " missing (python -I native/sdk/fetch.py --copy-to <exe dir>)";
inline constexpr std::string_view kFfxMissing =
    " missing (python -I native/sdk/fetch.py --ffx --copy-to <exe dir>)";
inline constexpr std::string_view kXessMissing =
    " missing (python -I native/sdk/fetch.py --xess --copy-to <exe dir>)";

// The verdicts of the signature check, in the codes the messages have always carried.
inline constexpr uint32_t kTrustNoSignature = 0x800b0100;
inline constexpr uint32_t kTrustUntrustedKey = 0x800b0109;
inline constexpr uint32_t kTrustBadSignature = 0x80096010;

inline std::string Missing(std::string_view path, std::string_view hint) {
  return std::string(path) + std::string(hint);
}

inline std::string SignatureNotValid(std::string_view path, uint32_t code) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "%08x", code);
  return std::string(path) + ": signature not valid (WinVerifyTrust 0x" + hex + ")";
}

inline std::string LoadLibraryFailed(std::string_view what, std::string_view error) {
  return "LoadLibrary " + std::string(what) + ": " + std::string(error);
}

inline std::string NoExport(std::string_view library, std::string_view name) {
  return std::string(library) + ": no export " + std::string(name);
}

}  // namespace zvendor::msg
