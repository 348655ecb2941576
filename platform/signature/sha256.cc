/*
 * Wraps one OpenSSL digest context as an incremental SHA-256. Update feeds it, and Finish reads
 * the digest and restarts the same context, while Sha256Of is the one-call form. A failing OpenSSL
 * call ends the process, so callers get no error to handle.
 */
#include "platform/signature/sha256.h"

#include <openssl/evp.h>

#include <cstdlib>

namespace zsig {

struct Sha256::Ctx {
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  ~Ctx() { EVP_MD_CTX_free(md); }
};

namespace {

// SHA-256 cannot fail on valid input; a failure here means OpenSSL itself is broken.
void Check(int rc) {
  if (rc != 1) std::abort();
}

}  // namespace

Sha256::Sha256() : ctx_(std::make_unique<Ctx>()) {
  if (ctx_->md == nullptr) std::abort();
  Check(EVP_DigestInit_ex(ctx_->md, EVP_sha256(), nullptr));
}

// Defaulted here because deleting Ctx needs its full type. A moved-from hasher has no context left
// and may only be destroyed or assigned to.
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::Update(std::span<const uint8_t> bytes) {
  Check(EVP_DigestUpdate(ctx_->md, bytes.data(), bytes.size()));
}

Digest Sha256::Finish() {
  Digest out{};
  unsigned int len = 0;
  Check(EVP_DigestFinal_ex(ctx_->md, out.data(), &len));
  // After the final call the context takes no more input until it is initialised again.
  Check(EVP_DigestInit_ex(ctx_->md, EVP_sha256(), nullptr));
  return out;
}

Digest Sha256Of(std::span<const uint8_t> bytes) {
  Sha256 hasher;
  hasher.Update(bytes);
  return hasher.Finish();
}

std::string HexLower(std::span<const uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0xf]);
  }
  return out;
}

}  // namespace zsig
