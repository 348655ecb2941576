/*
 * Decides whether a file holds the package that a release entry describes and a trusted update key
 * signed. Type, size and hash are all taken from one open descriptor, and the cheap checks come
 * first, so a wrong size costs no hashing. The signature comes last, over a statement rebuilt from
 * the entry and the caller's id and channel; as the hash has matched by then, it also vouches for
 * the bytes read. A failure returns a kInvalidInput error that names the release's file, not the
 * path.
 */
#include "platform/update/package_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/signature/sha256.h"
#include "platform/signature/verify.h"
#include "platform/update/messages.h"
#include "platform/update/validation.h"
#include "platform/wait/unique_fd.h"

namespace zupdate {
namespace {

// Large reads keep the hash, not the system calls, the cost of a check.
constexpr size_t kChunk = 1 << 20;

zb::Error PackageError(std::string text) {
  return zb::MakeError(zb::ErrorKind::kInvalidInput, std::move(text));
}

// Feeds may write hex digits in either case; statements and comparisons use lower case.
std::string Lower(std::string_view hex) {
  std::string out(hex);
  for (char& c : out) {
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

std::string PackageStatement(std::string_view id, std::string_view channel,
                             std::string_view version, std::string_view file, uint64_t size,
                             std::string_view sha256_hex) {
  std::string out;
  // The line feeds keep neighbouring fields apart: without them, id "ab" with channel "c" and id
  // "a" with channel "bc" would give the same text to sign. This relies on no field containing a
  // line feed.
  for (std::string_view line : {msg::kStatementPurpose, id, channel, version, file}) {
    out.append(line).push_back('\n');
  }
  out.append(std::to_string(size)).push_back('\n');
  out.append(Lower(sha256_hex)).push_back('\n');
  return out;
}

std::string PackageStatement(const Release& release, std::string_view id,
                             std::string_view channel) {
  return PackageStatement(id, channel, release.version, release.full.file, release.full.size,
                          release.full.sha256);
}

zb::Status VerifyPackage(const std::filesystem::path& path, const Release& release,
                         std::string_view id, std::string_view channel,
                         const zsig::TrustTable& trust) {
  const std::string& file = release.full.file;
  // Non-blocking so that a FIFO in the package's place cannot stall the check.
  zplatform::wait::UniqueFd fd(
      ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  // A symbolic link as the last part of the path also ends here, since O_NOFOLLOW makes the open
  // fail.
  if (!fd.valid()) return PackageError(msg::PackageRead(file, std::strerror(errno)));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    return PackageError(msg::PackageRead(file, std::strerror(errno)));
  }
  if (!S_ISREG(st.st_mode)) return PackageError(msg::PackageRead(file, msg::kNotRegularFile));
  if (static_cast<uint64_t>(st.st_size) != release.full.size) {
    return PackageError(msg::PackageSize(file, static_cast<uint64_t>(st.st_size),
                                         release.full.size));
  }
  ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

  zsig::Sha256 hasher;
  std::vector<uint8_t> chunk(kChunk);
  uint64_t total = 0;
  while (true) {
    const ssize_t n = ::read(fd.get(), chunk.data(), chunk.size());
    if (n < 0) {
      // A signal may interrupt a read before it delivers any data, so it is repeated with the hash
      // and the total unchanged.
      if (errno == EINTR) continue;
      return PackageError(msg::PackageRead(file, std::strerror(errno)));
    }
    if (n == 0) break;
    hasher.Update({chunk.data(), static_cast<size_t>(n)});
    total += static_cast<uint64_t>(n);
  }
  // The file may have changed after fstat; what was hashed is what counts.
  if (total != release.full.size) {
    return PackageError(msg::PackageSize(file, total, release.full.size));
  }
  // HexLower gives lower case, so the entry's digits are lowered too before comparing.
  if (zsig::HexLower(hasher.Finish()) != Lower(release.full.sha256)) {
    return PackageError(msg::PackageSha256(file));
  }

  const auto record = DecodeSignatureRecord(release.full.sig);
  // Stays empty when the record cannot be decoded, which ends in the same error as a wrong
  // signature.
  std::optional<std::vector<uint8_t>> sig;
  if (record) sig.emplace(record->begin(), record->end());
  if (zsig::VerifyStatement(trust, zsig::Purpose::kUpdate, PackageStatement(release, id, channel),
                            sig) != zsig::VerifyOutcome::kValid) {
    return PackageError(msg::PackageSignatureNotValid(file));
  }
  return zb::Ok();
}

}  // namespace zupdate
