// Checks for the strings that arrive from the feed, from package records and from update.json.
// They become folder names, file names and log text, so nothing is used before it passes here.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/signature/signature_record.h"

namespace zupdate {

inline constexpr size_t kMaxVersionLength = 64;

// SemVer 2.0 (MAJOR.MINOR.PATCH, optional pre-release and build metadata, no leading zeros in
// numeric identifiers), at most 64 characters.
bool IsValidVersion(std::string_view version);

// SemVer precedence of two valid versions: negative, 0 or positive as `a` is below, equal to or
// above `b`. Build metadata is ignored, so "1.0.0+a" and "1.0.0+b" compare equal.
int CompareVersions(std::string_view a, std::string_view b);

// [A-Za-z0-9][A-Za-z0-9._-]{0,127}, ending in ".tar.xz".
bool IsValidPackageFileName(std::string_view file);

// [a-z0-9-]{1,32}.
bool IsValidId(std::string_view id);
bool IsValidChannel(std::string_view channel);

// Exactly 64 hexadecimal digits, either case.
bool IsValidSha256(std::string_view hex);

using SignatureRecordBytes = std::array<uint8_t, zsig::kSignatureRecordSize>;

// The signature record that `base64` (standard alphabet, padded, nothing else) encodes; none
// unless it decodes to a well-formed 76-byte record.
std::optional<SignatureRecordBytes> DecodeSignatureRecord(std::string_view base64);

}  // namespace zupdate
