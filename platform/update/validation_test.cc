// The checks that stand between feed text and paths: each table holds the strings a hostile or
// broken feed would send next to the ones a real feed does.
#include "platform/update/validation.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/signature/signature_record.h"
#include "base/base64.h"

namespace zupdate {
namespace {

// The valid rows cover what a stricter check might refuse, such as a lone "0" identifier or one
// made only of hyphens. The others break one rule at a time or carry path and whitespace
// characters.
TEST(UpdateVersion, AcceptsSemVerOnly) {
  struct Case {
    std::string text;
    bool valid;
  };
  const Case cases[] = {
      {"1.0.0", true},
      {"0.0.0", true},
      {"10.20.30", true},
      {"1.1.0-alpha", true},
      {"1.0.0-alpha.1", true},
      {"1.0.0-0.3.7", true},
      {"1.0.0-x-y-z.--", true},
      {"1.0.0+20130313144700", true},
      {"1.0.0-beta+exp.sha.5114f85", true},
      {"1.0.0+0001", true},  // leading zeros are allowed in build metadata
      {"99999999999999999999999.0.0", true},
      {"", false},
      {"1", false},
      {"1.0", false},
      {"1.0.0.0", false},
      {"01.0.0", false},
      {"1.00.0", false},
      {"1.0.0-01", false},  // numeric pre-release identifier with a leading zero
      {"1.0.0-", false},
      {"1.0.0+", false},
      {"1.0.0-a..b", false},
      {"1.0.0-a_b", false},
      {"v1.0.0", false},
      {" 1.0.0", false},
      {"1.0.0\n", false},
      {"../../1.0.0", false},
      {"1.0.0/..", false},
      {"-1.0.0", false},
      {"1.0.0-" + std::string(58, 'a'), true},   // 64 characters
      {"1.0.0-" + std::string(59, 'a'), false},  // 65
  };
  // Printing the text on failure identifies the row, since all rows share this one expectation.
  for (const Case& c : cases) EXPECT_EQ(IsValidVersion(c.text), c.valid) << c.text;
}

// The list includes pairs that plain text order gets wrong, such as "beta.2" before "beta.11" and
// "1.2.0" before "1.10.0". The two widest majors have 20 and 21 digits, so their lengths alone
// decide.
TEST(UpdateVersion, PrecedenceFollowsSemVer) {
  // Each is below the next.
  const char* const ascending[] = {
      "0.9.9",           "1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
      "1.0.0-beta.2",    "1.0.0-beta.11", "1.0.0-rc.1",   "1.0.0",            "1.0.1",
      "1.2.0",           "1.10.0",        "2.0.0",        "10.0.0",
      "99999999999999999999.0.0",  // wider than 64 bits
      "100000000000000000000.0.0",
  };
  const size_t n = std::size(ascending);
  for (size_t i = 0; i < n; ++i) {
    // Every ordered pair is compared, including each entry with itself, so the test also catches a
    // result that does not reverse when the arguments are swapped.
    for (size_t j = 0; j < n; ++j) {
      const int c = CompareVersions(ascending[i], ascending[j]);
      // Only the sign is checked, because the header promises no particular magnitude.
      EXPECT_EQ(c < 0, i < j) << ascending[i] << " vs " << ascending[j];
      EXPECT_EQ(c == 0, i == j) << ascending[i] << " vs " << ascending[j];
    }
  }
  EXPECT_EQ(CompareVersions("1.0.0+a", "1.0.0+b"), 0);
  EXPECT_EQ(CompareVersions("1.0.0-rc.1+a", "1.0.0-rc.1"), 0);
  // Metadata must not hide the pre-release: after "+zzz" is dropped, "rc.1" still ranks below the
  // release.
  EXPECT_LT(CompareVersions("1.0.0-rc.1+zzz", "1.0.0"), 0);
}

TEST(UpdateNames, FileIdChannelAndHash) {
  struct Case {
    std::string text;
    bool valid;
  };
  // The suffix is 7 characters long, so 121 letters reach the limit of 128 exactly. "../x.tar.xz"
  // already fails on its first character, while "a/b.tar.xz" gets as far as the character set.
  const Case files[] = {
      {"game-1.1.0.tar.xz", true},
      {"G_1.1.0+x.tar.xz", false},  // '+' is outside the set
      {"a.tar.xz", true},
      {std::string(121, 'a') + ".tar.xz", true},   // 128 characters
      {std::string(122, 'a') + ".tar.xz", false},  // 129
      {".tar.xz", false},
      {"-x.tar.xz", false},
      {".x.tar.xz", false},
      {"../x", false},
      {"../x.tar.xz", false},
      {"a/b.tar.xz", false},
      {"x.tar.gz", false},
      {"x.tar.xz.partial", false},
      {"x.tar.xz ", false},
      {"", false},
  };
  for (const Case& c : files) EXPECT_EQ(IsValidPackageFileName(c.text), c.valid) << c.text;

  const Case ids[] = {
      {"zantrel", true},  {"a", true},   {"game-2", true},       {std::string(32, 'a'), true},
      {std::string(33, 'a'), false},     {"", false},            {"Game", false},
      {"a_b", false},     {"a.b", false}, {"../stable", false},  {"a b", false},
  };
  // Ids and channels are held to the same table, so a change that loosens or tightens just one of
  // them fails here.
  for (const Case& c : ids) {
    EXPECT_EQ(IsValidId(c.text), c.valid) << c.text;
    EXPECT_EQ(IsValidChannel(c.text), c.valid) << c.text;
  }

  EXPECT_TRUE(IsValidSha256(std::string(64, 'a')));
  // Covers upper case and digits, which the all-'a' string above leaves out.
  EXPECT_TRUE(IsValidSha256(std::string(32, 'F') + std::string(32, '0')));
  EXPECT_FALSE(IsValidSha256(std::string(63, 'a')));
  EXPECT_FALSE(IsValidSha256(std::string(65, 'a')));
  // Has the right length, so only the character test can reject it; 'g' is the first letter past
  // the hexadecimal ones.
  EXPECT_FALSE(IsValidSha256(std::string(63, 'a') + "g"));
}

// Builds a well-formed record as text. The signature bytes are one higher than the key id bytes,
// so a decoded byte shows which field it came from.
std::string RecordBase64(uint8_t fill) {
  zsig::SignatureRecord record;
  record.key_id.fill(fill);
  record.signature.fill(static_cast<uint8_t>(fill + 1));
  const auto bytes = zsig::SerializeSignatureRecord(record);
  return zb::Base64Encode(bytes);
}

TEST(UpdateSignatureText, DecodesOnlyACanonicalRecord) {
  const std::string good = RecordBase64(7);
  // 76 bytes are 25 groups of three and one byte over, which makes 26 groups of four characters,
  // the last ending in "==".
  ASSERT_EQ(good.size(), 104u);
  const auto decoded = DecodeSignatureRecord(good);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ((*decoded)[0], 'Z');
  // With a fill of 7, byte 4 has to belong to the key id, and the final byte, 8, to the signature.
  EXPECT_EQ((*decoded)[4], 7);
  EXPECT_EQ((*decoded)[75], 8);

  std::vector<uint8_t> wrong_magic(zsig::kSignatureRecordSize, 0);
  std::vector<uint8_t> short_record(75, 0);
  // The right magic leaves the length, one byte short, as the reason for refusal.
  std::copy(zsig::kSignatureMagic.begin(), zsig::kSignatureMagic.end(), short_record.begin());
  std::string spaced = good;
  spaced.insert(40, " ");
  std::string unpadded = good.substr(0, good.size() - 2);
  std::string stray_bits = good;
  // The last byte is 8, so its two digits are "CA". Turning the 'A' into 'B' sets only an unused
  // bit, and a lenient decoder would return the same bytes as for the good text.
  stray_bits[101] = 'B';  // the last digit before "==" carries 4 bits that must be zero
  // The remaining strings are empty, carry data after the padding, or have the right length but
  // consist of padding alone.
  for (const std::string& bad :
       {zb::Base64Encode(wrong_magic), zb::Base64Encode(short_record), spaced, unpadded, stray_bits,
        std::string(), good + "AAAA", std::string(104, '=')}) {
    EXPECT_FALSE(DecodeSignatureRecord(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace zupdate
