// Texts of the signature layer. They reach users inside the callers' frames (the vendor loader's
// "signature not valid", the signing tool's errors).
#pragma once

#include <string>
#include <string_view>

namespace zsig::msg {

inline constexpr std::string_view kVendorPurpose = "zantrel-vendor-1";

inline constexpr std::string_view kRecordSize = "signature record is not 76 bytes";
inline constexpr std::string_view kRecordMagic = "signature record does not start with ZSG1";
inline constexpr std::string_view kKeygenFailed = "Ed25519 key generation failed";
inline constexpr std::string_view kBadPrivateKey = "not an Ed25519 private key";
inline constexpr std::string_view kSignFailed = "Ed25519 signing failed";

}  // namespace zsig::msg
