// Checks a detached signature of a statement against a trust table.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "platform/signature/purpose.h"
#include "platform/signature/trust.h"

namespace zsig {

enum class VerifyOutcome : uint8_t {
  kValid,
  kNoSignature,   // no signature file, or one that cannot be read
  kUntrustedKey,  // well-formed, but its key is not trusted for this purpose
  kInvalid,       // malformed, or the signature does not match the statement
};

// `sig_file`: the signature file's bytes, none when it is absent or unreadable.
VerifyOutcome VerifyStatement(const TrustTable& trust, Purpose purpose, std::string_view statement,
                              const std::optional<std::vector<uint8_t>>& sig_file);

// Reads a signature file, one byte more than a record at most so that an oversized file is seen
// as such. None when it is absent, unreadable or not a regular file; `follow_links` false
// refuses a symbolic link.
std::optional<std::vector<uint8_t>> ReadSignatureFile(const std::filesystem::path& path,
                                                      bool follow_links);

}  // namespace zsig
