// Texts of the update client. The host prints them after "[host] update check: ", so each names
// what failed (the feed, or a package by its file name) and why.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zupdate::msg {

// The first line of every signed package statement.
inline constexpr std::string_view kStatementPurpose = "zantrel-update-1";

inline std::string Feed(std::string_view detail) { return "feed: " + std::string(detail); }

// Details of a feed (or package record) that fails its checks. `where` names the member, e.g.
// "releases[2].full.sha256"; the value itself is never shown, so outside text cannot reach the log.
inline constexpr std::string_view kNotJson = "not JSON";
inline std::string Missing(std::string_view where) { return std::string(where) + ": missing"; }
inline std::string NotAn(std::string_view where, std::string_view what) {
  return std::string(where) + ": not " + std::string(what);
}
inline constexpr std::string_view kObject = "an object";
inline constexpr std::string_view kArray = "an array";
inline constexpr std::string_view kString = "a string";
inline constexpr std::string_view kSize = "an unsigned integer";
inline constexpr std::string_view kVersion = "a version (SemVer 2.0, at most 64 characters)";
inline constexpr std::string_view kFileName = "a package file name";
inline constexpr std::string_view kSha256 = "64 hexadecimal digits";
inline constexpr std::string_view kSig = "the base64 of a signature record";

inline std::string Package(std::string_view file, std::string_view detail) {
  return "package " + std::string(file) + ": " + std::string(detail);
}
inline std::string PackageSignatureNotValid(std::string_view file) {
  return Package(file, "signature not valid");
}
inline std::string PackageSize(std::string_view file, uint64_t found, uint64_t expected) {
  return Package(file, "size " + std::to_string(found) + " instead of " + std::to_string(expected));
}
inline std::string PackageSha256(std::string_view file) {
  return Package(file, "SHA-256 does not match");
}
inline std::string PackageRead(std::string_view file, std::string_view reason) {
  return Package(file, "cannot read: " + std::string(reason));
}
inline std::string PackageWrite(std::string_view file, std::string_view reason) {
  return Package(file, "cannot write: " + std::string(reason));
}
inline constexpr std::string_view kNotRegularFile = "not a regular file";

// Why an executable is not part of an installation (the host drops these silently; tests read
// them).
inline std::string NotInstalled(std::string_view reason) {
  return "not an installation: " + std::string(reason);
}
inline constexpr std::string_view kFolderNotVersion = "the executable's folder is not a version";
inline constexpr std::string_view kNoUpdateJson = "update.json cannot be read";
inline constexpr std::string_view kNoPackagesDir = "packages is not a folder";
inline std::string UpdateJson(std::string_view detail) {
  return "update.json: " + std::string(detail);
}
inline constexpr std::string_view kId = "an id ([a-z0-9-]{1,32})";
inline constexpr std::string_view kChannel = "a channel ([a-z0-9-]{1,32})";

// Transfers: `address` is the feed's or the package's address.
inline std::string Transfer(std::string_view address, std::string_view detail) {
  return std::string(address) + ": " + std::string(detail);
}
inline std::string HttpStatus(long status) { return "HTTP status " + std::to_string(status); }
inline std::string TooLarge(uint64_t limit) {
  return "more than " + std::to_string(limit) + " bytes";
}
inline constexpr std::string_view kNotValidForRequest = "release entry not valid";

// The file the updater starts the new version with and the name of the updater executable.
inline constexpr std::string_view kUpdaterName = "zantrel-updater";
inline constexpr std::string_view kUpdateJsonName = "update.json";
inline constexpr std::string_view kPackagesName = "packages";
inline constexpr std::string_view kCurrentName = "current";

}  // namespace zupdate::msg
