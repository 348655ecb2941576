// One file, read once through one descriptor: opened (refusing links where asked), checked to be
// a regular file, hashed, and, for the file that will be loaded, copied into a sealed memfd as it
// is hashed. The bytes that are verified are then the bytes that are loaded: replacing the file
// after the check changes nothing.
#pragma once

#include <filesystem>

#include "base/result.h"
#include "platform/signature/sha256.h"
#include "platform/wait/unique_fd.h"

namespace zvendor {

struct HashedFile {
  zsig::Digest sha256{};
  // The sealed copy, when one was asked for; its bytes are exactly the hashed ones.
  zplatform::wait::UniqueFd memfd;
};

struct HashOptions {
  bool follow_links = false;
  bool copy = false;
};

// Errors: kUnavailable when the file is missing, not a regular file, a refused link or
// unreadable; kIo (with the system's text) when the copy itself cannot be made.
[[nodiscard]] zb::Result<HashedFile> HashFile(const std::filesystem::path& path,
                                              const HashOptions& options);

}  // namespace zvendor
