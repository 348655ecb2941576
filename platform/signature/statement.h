// The signed statement: UTF-8 lines, each ending in a line feed, a purpose line first and then its
// fields. Signing a statement rather than the raw file binds the file's name and purpose to its
// hash, so a signed library cannot be passed off under another name.
#pragma once

#include <string>
#include <string_view>

#include "platform/signature/sha256.h"

namespace zsig {

// "zantrel-vendor-1", the file name as it lies beside the executable, the SHA-256 in hex.
std::string VendorStatement(std::string_view file_name, const Digest& sha256);

}  // namespace zsig
