/*
 * Converts between SignatureRecord and its 76 bytes: magic at 0 to 3, key id at 4 to 11, signature
 * at 12 to 75. Parsing and serializing walk the fields in the same order, so a change to one needs
 * the same change in the other. Neither checks the signature itself.
 */
#include "platform/signature/signature_record.h"

#include <algorithm>

#include "base/byte_reader.h"
#include "platform/signature/messages.h"
#include "platform/signature/sha256.h"

namespace zsig {

// Keeps 8 of the 32 digest bytes, so different keys can share an id.
KeyId KeyIdOf(const PublicKey& key) {
  const Digest digest = Sha256Of(key);
  KeyId id{};
  std::copy_n(digest.begin(), id.size(), id.begin());
  return id;
}

zb::Result<SignatureRecord> ParseSignatureRecord(std::span<const uint8_t> bytes) {
  if (bytes.size() != kSignatureRecordSize) {
    return zb::MakeError(zb::ErrorKind::kInvalidInput, std::string(msg::kRecordSize));
  }
  zb::ByteReader reader(bytes);
  std::array<uint8_t, 4> magic{};
  SignatureRecord record;
  TRY(reader.ReadInto(magic));
  if (magic != kSignatureMagic) {
    return zb::MakeError(zb::ErrorKind::kInvalidInput, std::string(msg::kRecordMagic));
  }
  TRY(reader.ReadInto(record.key_id));
  TRY(reader.ReadInto(record.signature));
  return record;
}

std::array<uint8_t, kSignatureRecordSize> SerializeSignatureRecord(const SignatureRecord& record) {
  std::array<uint8_t, kSignatureRecordSize> out{};
  auto it = std::copy(kSignatureMagic.begin(), kSignatureMagic.end(), out.begin());
  it = std::copy(record.key_id.begin(), record.key_id.end(), it);
  std::copy(record.signature.begin(), record.signature.end(), it);
  return out;
}

}  // namespace zsig
