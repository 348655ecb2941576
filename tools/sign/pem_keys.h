// Ed25519 keys and certificates in PEM files, as the openssl command and zantrel-sign write them.
#pragma once

#include <filesystem>
#include <string>

#include "base/result.h"
#include "platform/signature/signing.h"

namespace zsign {

[[nodiscard]] zb::Result<zsig::PublicKey> ReadPublicKeyPem(const std::filesystem::path& path);
[[nodiscard]] zb::Result<zsig::PrivateKey> ReadPrivateKeyPem(const std::filesystem::path& path);
// `<prefix>.key` (private, owner-only) and `<prefix>.pub`.
[[nodiscard]] zb::Status WriteKeyPairPem(const std::string& prefix, const zsig::KeyPair& pair);
// The certificate file's text, after checking that it holds a certificate.
[[nodiscard]] zb::Result<std::string> ReadCertificatePem(const std::filesystem::path& path);

}  // namespace zsign
