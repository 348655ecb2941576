/*
 * Converts Ed25519 keys between PEM files and raw byte arrays, and loads a certificate's text once
 * it has parsed. The key readers open the file, let OpenSSL decode it, and accept the result only
 * if it is an Ed25519 key that fills the array exactly. The writer goes the other way, from the
 * raw private key to two files. Failures return as kInvalidInput with a text from messages.h, and
 * no state is kept between calls.
 */
#include "tools/sign/pem_keys.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>

#include "platform/signature/openssl_handles.h"
#include "tools/sign/messages.h"

namespace zsign {
namespace {

using zsig::Pkey;

// unique_ptr does not call its deleter on null, so a failed fopen needs no special case.
struct FileClose {
  void operator()(FILE* f) const { std::fclose(f); }
};
struct X509Free {
  void operator()(X509* cert) const { X509_free(cert); }
};
using File = std::unique_ptr<FILE, FileClose>;

zb::Error Fail(std::string text) { return zb::MakeError(zb::ErrorKind::kInvalidInput, text); }

}  // namespace

zb::Result<zsig::PublicKey> ReadPublicKeyPem(const std::filesystem::path& path) {
  File file(std::fopen(path.c_str(), "rb"));
  if (!file) return Fail(msg::CannotRead(path.string()));
  Pkey pkey(PEM_read_PUBKEY(file.get(), nullptr, nullptr, nullptr));
  zsig::PublicKey out{};
  // Goes in as the room in the array and comes back as the bytes written, hence the second
  // comparison below.
  size_t len = out.size();
  // The order matters: the null test has to come first, since the later calls use the key.
  if (!pkey || EVP_PKEY_get_id(pkey.get()) != EVP_PKEY_ED25519 ||
      EVP_PKEY_get_raw_public_key(pkey.get(), out.data(), &len) != 1 || len != out.size()) {
    return Fail(msg::NotEd25519(path.string()));
  }
  return out;
}

zb::Result<zsig::PrivateKey> ReadPrivateKeyPem(const std::filesystem::path& path) {
  File file(std::fopen(path.c_str(), "rb"));
  if (!file) return Fail(msg::CannotRead(path.string()));
  // With no callback and no passphrase given, OpenSSL's default asks on the terminal when the key
  // is encrypted.
  Pkey pkey(PEM_read_PrivateKey(file.get(), nullptr, nullptr, nullptr));
  zsig::PrivateKey out{};
  size_t len = out.size();
  if (!pkey || EVP_PKEY_get_id(pkey.get()) != EVP_PKEY_ED25519 ||
      EVP_PKEY_get_raw_private_key(pkey.get(), out.data(), &len) != 1 || len != out.size()) {
    return Fail(msg::NotEd25519(path.string()));
  }
  return out;
}

zb::Status WriteKeyPairPem(const std::string& prefix, const zsig::KeyPair& pair) {
  // OpenSSL derives the public half from the private key, so the `.pub` file comes from
  // pair.private_key and pair.public_key is not read.
  Pkey pkey(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, pair.private_key.data(),
                                         pair.private_key.size()));
  if (!pkey) return Fail(msg::NotEd25519(prefix + ".key"));
  const std::string key_path = prefix + ".key";
  const std::string pub_path = prefix + ".pub";
  {
    // The private key is readable by its owner only from the moment it exists.
    const mode_t old_mask = ::umask(077);
    // fopen asks for mode 0666, and the mask 077 turns that into 0600 for a new file. The mask
    // belongs to the whole process, so it is put back at once and the public file gets the usual
    // one.
    File file(std::fopen(key_path.c_str(), "wb"));
    ::umask(old_mask);
    if (!file || PEM_write_PrivateKey(file.get(), pkey.get(), nullptr, nullptr, 0, nullptr,
                                      nullptr) != 1) {
      return Fail(msg::CannotWrite(key_path));
    }
  }
  File file(std::fopen(pub_path.c_str(), "wb"));
  if (!file || PEM_write_PUBKEY(file.get(), pkey.get()) != 1) {
    return Fail(msg::CannotWrite(pub_path));
  }
  return zb::Ok();
}

zb::Result<std::string> ReadCertificatePem(const std::filesystem::path& path) {
  {
    File file(std::fopen(path.c_str(), "rb"));
    if (!file) return Fail(msg::CannotRead(path.string()));
    // Parsed only as a test and then dropped; the caller gets the file's text as it stands, not a
    // re-encoded certificate.
    std::unique_ptr<X509, X509Free> cert(PEM_read_X509(file.get(), nullptr, nullptr, nullptr));
    if (!cert) return Fail(msg::NotCertificate(path.string()));
  }
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace zsign
