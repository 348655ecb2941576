/*
 * Decides whether a signature file vouches for a statement. ReadSignatureFile turns a path into
 * bytes or none, and VerifyStatement takes that result as it is: none means no signature,
 * otherwise the bytes are parsed, the table's keys are filtered by purpose and key id, and
 * Ed25519Verify has the final word. The key id only selects candidates and proves nothing by
 * itself.
 */
#include "platform/signature/verify.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "platform/signature/openssl_handles.h"
#include "platform/signature/signature_record.h"
#include "platform/wait/unique_fd.h"

namespace zsig {
namespace {

// An OpenSSL failure and a wrong signature both come back as false, so the caller reports either
// as kInvalid.
bool Ed25519Verify(const PublicKey& key, const SignatureBytes& signature,
                   std::string_view message) {
  Pkey pkey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
  MdCtx ctx(EVP_MD_CTX_new());
  if (!pkey || !ctx) return false;
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(),
                          reinterpret_cast<const unsigned char*>(message.data()),
                          message.size()) == 1;
}

}  // namespace

VerifyOutcome VerifyStatement(const TrustTable& trust, Purpose purpose, std::string_view statement,
                              const std::optional<std::vector<uint8_t>>& sig_file) {
  if (!sig_file) return VerifyOutcome::kNoSignature;
  auto record = ParseSignatureRecord(*sig_file);
  if (!record.ok()) return VerifyOutcome::kInvalid;
  // Separates two failures: still false after the loop, no key fits the purpose and id; true, at
  // least one did but none verified.
  bool known = false;
  for (const TrustedKey& key : trust.keys) {
    if (key.purpose != purpose || KeyIdOf(key.public_key) != record->key_id) continue;
    known = true;
    // Key ids are short: two trusted keys may share one, so each candidate is tried.
    if (Ed25519Verify(key.public_key, record->signature, statement)) return VerifyOutcome::kValid;
  }
  return known ? VerifyOutcome::kInvalid : VerifyOutcome::kUntrustedKey;
}

std::optional<std::vector<uint8_t>> ReadSignatureFile(const std::filesystem::path& path,
                                                      bool follow_links) {
  // Non-blocking so that a FIFO in the file's place cannot stall the start.
  const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | (follow_links ? 0 : O_NOFOLLOW);
  zplatform::wait::UniqueFd fd(::open(path.c_str(), flags));
  if (!fd.valid()) return std::nullopt;
  struct stat st {};
  // Checks the opened descriptor, not the path, so the file examined is the file read.
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  std::vector<uint8_t> bytes(kSignatureRecordSize + 1);
  size_t have = 0;
  // A read may return fewer bytes than asked, so the loop goes on until end of file or 77 bytes.
  while (have < bytes.size()) {
    const ssize_t n = ::read(fd.get(), bytes.data() + have, bytes.size() - have);
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    have += static_cast<size_t>(n);
  }
  bytes.resize(have);
  return bytes;
}

}  // namespace zsig
