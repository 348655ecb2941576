// Making keys and signatures: the signing tool and the tests use it; the programs that check
// signatures never do.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "base/result.h"
#include "platform/signature/signature_record.h"

namespace zsig {

using PrivateKey = std::array<uint8_t, 32>;

struct KeyPair {
  PrivateKey private_key{};
  PublicKey public_key{};
};

[[nodiscard]] zb::Result<KeyPair> GenerateKeyPair();
[[nodiscard]] zb::Result<PublicKey> PublicKeyOf(const PrivateKey& private_key);
// The record for `<file>.sig`: the signer's key id and its signature of `statement`.
[[nodiscard]] zb::Result<SignatureRecord> SignStatement(const PrivateKey& private_key,
                                                        std::string_view statement);

}  // namespace zsig
