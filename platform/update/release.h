// The feed `releases.<channel>.json` and the package record `<file>.json` that a finished download
// leaves beside its package (the feed entry it was downloaded for). Every string passes the checks
// of validation.h here; a feed or record that fails gives "feed: {}".
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace zupdate {

inline constexpr uint64_t kMaxFeedBytes = 1 << 20;

struct FullPackage {
  std::string file;    // a valid package file name
  uint64_t size = 0;   // bytes
  std::string sha256;  // 64 lower-case hexadecimal digits
  std::string sig;     // base64 of the signature record
  bool operator==(const FullPackage&) const = default;
};

struct Release {
  std::string version;  // a valid version
  std::string notes;
  FullPackage full;
  bool operator==(const Release&) const = default;
};

// {"releases": [entry...]}; unknown members are ignored, missing or mistyped ones fail.
[[nodiscard]] zb::Result<std::vector<Release>> ParseFeed(std::string_view json_text);

// One entry: {"version", "notes", "full": {"file", "size", "sha256", "sig"}}.
[[nodiscard]] zb::Result<Release> ParseRecord(std::string_view json_text);

// The entry as ParseRecord reads it.
std::string RecordJson(const Release& release);

// The "full" member alone, as a feed carries it.
std::string FullPackageJson(const FullPackage& full);

// The release of highest precedence above `installed` (a valid version); the first of equals.
std::optional<Release> NewestAbove(std::span<const Release> releases, std::string_view installed);

}  // namespace zupdate
