/*
 * Makes Ed25519 keys and signs statements through OpenSSL's raw-key calls. SignStatement first
 * derives the public key with PublicKeyOf, which supplies the key id and reports an unusable
 * private key under its own text, and then signs and fills the record. Owning pointers free the
 * key handles and contexts on every return path.
 */
#include "platform/signature/signing.h"

#include <openssl/evp.h>

#include <memory>
#include <string>

#include "platform/signature/messages.h"
#include "platform/signature/openssl_handles.h"

namespace zsig {
namespace {

zb::Error Fail(std::string_view text) {
  return zb::MakeError(zb::ErrorKind::kInternal, std::string(text));
}

Pkey PrivatePkey(const PrivateKey& key) {
  return Pkey(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
}

}  // namespace

zb::Result<KeyPair> GenerateKeyPair() {
  Pkey pkey(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
  if (!pkey) return Fail(msg::kKeygenFailed);
  KeyPair pair;
  // The lengths go in as buffer capacities and come back as bytes written, so comparing them
  // afterwards also catches a key of another size.
  size_t priv_len = pair.private_key.size();
  size_t pub_len = pair.public_key.size();
  if (EVP_PKEY_get_raw_private_key(pkey.get(), pair.private_key.data(), &priv_len) != 1 ||
      EVP_PKEY_get_raw_public_key(pkey.get(), pair.public_key.data(), &pub_len) != 1 ||
      priv_len != pair.private_key.size() || pub_len != pair.public_key.size()) {
    return Fail(msg::kKeygenFailed);
  }
  return pair;
}

zb::Result<PublicKey> PublicKeyOf(const PrivateKey& private_key) {
  Pkey pkey = PrivatePkey(private_key);
  PublicKey out{};
  size_t len = out.size();
  if (!pkey || EVP_PKEY_get_raw_public_key(pkey.get(), out.data(), &len) != 1 ||
      len != out.size()) {
    return Fail(msg::kBadPrivateKey);
  }
  return out;
}

zb::Result<SignatureRecord> SignStatement(const PrivateKey& private_key,
                                          std::string_view statement) {
  PublicKey public_key{};
  TRY_ASSIGN(public_key, PublicKeyOf(private_key));
  Pkey pkey = PrivatePkey(private_key);
  MdCtx ctx(EVP_MD_CTX_new());
  SignatureRecord record;
  size_t len = record.signature.size();
  // The digest argument is null because Ed25519 does its own hashing, and the whole statement goes
  // into one EVP_DigestSign call because OpenSSL offers no piecewise signing for this algorithm.
  if (!pkey || !ctx ||
      EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1 ||
      EVP_DigestSign(ctx.get(), record.signature.data(), &len,
                     reinterpret_cast<const unsigned char*>(statement.data()),
                     statement.size()) != 1 ||
      len != record.signature.size()) {
    return Fail(msg::kSignFailed);
  }
  record.key_id = KeyIdOf(public_key);
  return record;
}

}  // namespace zsig
