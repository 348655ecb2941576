/*
 * Exercises hashing, the vendor statement, the record format, the verification outcomes and the
 * reading of signature files. The verification tests sign with fresh key pairs, serialize the
 * record as a file would hold it and pass those bytes to VerifyStatement with a table of one
 * vendor and one update key. Only the file reading test touches the disk, in a folder named after
 * the process id so that parallel runs do not collide.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/signature/sha256.h"
#include "platform/signature/signature_record.h"
#include "platform/signature/signing.h"
#include "platform/signature/statement.h"
#include "platform/signature/verify.h"

namespace zsig {
namespace {

// Views the text without copying it, so the text must outlive the span; the string literals used
// here do.
std::span<const uint8_t> Bytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// Feeding "a" and then "bc" must give the digest of "abc", however the input is split.
TEST(Sha256, KnownDigestAcrossPieces) {
  Sha256 hasher;
  hasher.Update(Bytes("a"));
  hasher.Update(Bytes("bc"));
  EXPECT_EQ(HexLower(hasher.Finish()),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // The hasher starts over after Finish.
  EXPECT_EQ(HexLower(hasher.Finish()),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(Statement, VendorLinesEndInLineFeeds) {
  const Digest digest = Sha256Of(Bytes("abc"));
  EXPECT_EQ(VendorStatement("libxess.so", digest),
            "zantrel-vendor-1\nlibxess.so\n"
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\n");
}

TEST(SignatureRecord, KeyIdIsTheHashPrefixOfTheRawKey) {
  PublicKey key{};
  key[0] = 7;
  const Digest digest = Sha256Of(key);
  const KeyId id = KeyIdOf(key);
  EXPECT_TRUE(std::equal(id.begin(), id.end(), digest.begin()));
}

TEST(SignatureRecord, RoundTripAndMalformedShapes) {
  SignatureRecord record;
  record.key_id.fill(0x11);
  record.signature.fill(0x22);
  const auto bytes = SerializeSignatureRecord(record);
  ASSERT_EQ(bytes.size(), 76u);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "ZSG1");
  auto parsed = ParseSignatureRecord(bytes);
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(parsed->key_id, record.key_id);
  EXPECT_EQ(parsed->signature, record.signature);

  // One byte too many, one too few and none at all each fail on size. The changed magic keeps the
  // right size so that it reaches the magic check.
  std::vector<uint8_t> longer(bytes.begin(), bytes.end());
  longer.push_back(0);
  EXPECT_FALSE(ParseSignatureRecord(longer).ok());
  EXPECT_FALSE(ParseSignatureRecord(std::span(bytes).first(75)).ok());
  EXPECT_FALSE(ParseSignatureRecord({}).ok());
  auto wrong_magic = bytes;
  wrong_magic[3] = '2';
  EXPECT_FALSE(ParseSignatureRecord(wrong_magic).ok());
}

class VerifyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto a = GenerateKeyPair();
    auto b = GenerateKeyPair();
    ASSERT_TRUE(a.ok() && b.ok());
    vendor_ = *a;
    update_ = *b;
    // The table holds only a view of keys_, so keys_ is filled first and must not be resized
    // afterwards.
    keys_ = {{Purpose::kVendor, vendor_.public_key}, {Purpose::kUpdate, update_.public_key}};
    trust_.keys = keys_;
  }

  // Builds the bytes of a signature file in memory. The optional matches VerifyStatement's
  // parameter and always holds a value here.
  std::optional<std::vector<uint8_t>> SigFile(const KeyPair& key, std::string_view statement) {
    auto record = SignStatement(key.private_key, statement);
    EXPECT_TRUE(record.ok());
    const auto bytes = SerializeSignatureRecord(*record);
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
  }

  KeyPair vendor_, update_;
  std::vector<TrustedKey> keys_;
  TrustTable trust_;
};

TEST_F(VerifyTest, Outcomes) {
  const std::string statement = VendorStatement("libxess.so", Sha256Of(Bytes("library")));
  const std::vector<uint8_t> good = *SigFile(vendor_, statement);
  auto stranger = GenerateKeyPair();
  ASSERT_TRUE(stranger.ok());

  std::vector<uint8_t> flipped = good;
  // Byte 40 lies in the signature (bytes 12 to 75), so the key id still matches and the outcome is
  // kInvalid rather than kUntrustedKey.
  flipped[40] ^= 1;
  std::vector<uint8_t> truncated = good;
  // At 75 bytes the record is malformed, which is decided before any key is looked up.
  truncated.pop_back();

  // Each row departs from the valid one in a single respect, so a wrong outcome points at one
  // rule.
  struct Case {
    const char* name;
    Purpose purpose;
    std::string statement;
    std::optional<std::vector<uint8_t>> sig;
    VerifyOutcome want;
  } cases[] = {
      {"valid", Purpose::kVendor, statement, good, VerifyOutcome::kValid},
      {"no file", Purpose::kVendor, statement, std::nullopt, VerifyOutcome::kNoSignature},
      {"other statement", Purpose::kVendor,
       VendorStatement("libxess.so", Sha256Of(Bytes("librarz"))), good, VerifyOutcome::kInvalid},
      {"flipped bit", Purpose::kVendor, statement, flipped, VerifyOutcome::kInvalid},
      {"truncated", Purpose::kVendor, statement, truncated, VerifyOutcome::kInvalid},
      {"unknown key", Purpose::kVendor, statement, SigFile(*stranger, statement),
       VerifyOutcome::kUntrustedKey},
      // An update key does not vouch for a vendor library, and a vendor key not for an update.
      {"update key for vendor", Purpose::kVendor, statement, SigFile(update_, statement),
       VerifyOutcome::kUntrustedKey},
      {"vendor key for update", Purpose::kUpdate, statement, good, VerifyOutcome::kUntrustedKey},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(VerifyStatement(trust_, c.purpose, c.statement, c.sig), c.want) << c.name;
  }
  // Without keys in the table even a correct signature counts as made by an untrusted key.
  EXPECT_EQ(VerifyStatement(TrustTable{}, Purpose::kVendor, statement, good),
            VerifyOutcome::kUntrustedKey);
}

TEST(ReadSignatureFile, ReadsRegularFilesOnlyAndCapsTheSize) {
  const auto dir = std::filesystem::path(::testing::TempDir()) /
                   ("sigread-" + std::to_string(::getpid()));
  // Clears what an earlier run with the same process id may have left.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir / "folder.sig");
  std::ofstream(dir / "big.sig") << std::string(1000, 'x');
  std::filesystem::create_symlink(dir / "big.sig", dir / "link.sig");

  auto big = ReadSignatureFile(dir / "big.sig", false);
  ASSERT_TRUE(big.has_value());
  // The 1000-byte file is cut to 77 bytes, which ParseSignatureRecord would refuse by size.
  EXPECT_EQ(big->size(), kSignatureRecordSize + 1);
  EXPECT_FALSE(ReadSignatureFile(dir / "missing.sig", true).has_value());
  // A folder can be opened read-only, so the regular-file check is what refuses it.
  EXPECT_FALSE(ReadSignatureFile(dir / "folder.sig", true).has_value());
  // The link's target is a regular file, so follow_links alone decides between these two results.
  EXPECT_FALSE(ReadSignatureFile(dir / "link.sig", false).has_value());
  EXPECT_TRUE(ReadSignatureFile(dir / "link.sig", true).has_value());
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace zsig
