// The detached signature file `<file>.sig`: exactly 76 bytes, "ZSG1", the signer's 8-byte key id
// (the first 8 bytes of the SHA-256 of its raw public key) and a 64-byte Ed25519 signature of the
// statement. Any other size or magic is malformed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "base/result.h"

namespace zsig {

inline constexpr size_t kSignatureRecordSize = 76;
inline constexpr std::array<uint8_t, 4> kSignatureMagic = {'Z', 'S', 'G', '1'};

using KeyId = std::array<uint8_t, 8>;
using PublicKey = std::array<uint8_t, 32>;
using SignatureBytes = std::array<uint8_t, 64>;

struct SignatureRecord {
  KeyId key_id{};
  SignatureBytes signature{};
};

KeyId KeyIdOf(const PublicKey& key);

[[nodiscard]] zb::Result<SignatureRecord> ParseSignatureRecord(std::span<const uint8_t> bytes);
std::array<uint8_t, kSignatureRecordSize> SerializeSignatureRecord(const SignatureRecord& record);

}  // namespace zsig
