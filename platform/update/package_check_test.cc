// A package counts only when its bytes, its name, the version and the installation's id and
// channel are what a trusted update key signed. Keys are made here, so the cases can sign
// anything they need.
#include "platform/update/package_check.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "platform/signature/sha256.h"
#include "platform/signature/signing.h"
#include "base/base64.h"

namespace zupdate {
namespace {

namespace fs = std::filesystem;

zsig::KeyPair NewKey() {
  auto pair = zsig::GenerateKeyPair();
  EXPECT_TRUE(pair.ok());
  return *pair;
}

// Gives the form release.full.sig holds: the signature record serialised, then base64-encoded,
// which VerifyPackage decodes again.
std::string SignBase64(const zsig::KeyPair& key, const std::string& statement) {
  auto record = zsig::SignStatement(key.private_key, statement);
  EXPECT_TRUE(record.ok());
  return zb::Base64Encode(zsig::SerializeSignatureRecord(*record));
}

// Holds a package that passes, stored under a temporary name while its release entry carries the
// final one. Verify fixes the id and channel to "zantrel" and "stable", so the tests vary the
// entry, the bytes or the trust table.
class UpdatePackageCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(::testing::TempDir()) / ("pkgcheck-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    bytes_ = std::string(300000, '\0');
    // Neighbouring bytes differ, unlike in a file of zeros: bytes 0, 1 and 2 are 0, 131 and 262 %
    // 251 = 11.
    for (size_t i = 0; i < bytes_.size(); ++i) bytes_[i] = static_cast<char>(i * 131 % 251);
    std::ofstream(dir_ / "game-1.1.0.tar.partial", std::ios::binary) << bytes_;
    release_.version = "1.1.0";
    release_.full.file = "game-1.1.0.tar.xz";
    release_.full.size = bytes_.size();
    release_.full.sha256 = zsig::HexLower(zsig::Sha256Of(
        {reinterpret_cast<const uint8_t*>(bytes_.data()), bytes_.size()}));
    // Signing has to come last, because the statement is built from the version, file name, size
    // and hash set above.
    release_.full.sig = SignBase64(update_key_, PackageStatement(release_, "zantrel", "stable"));
  }
  void TearDown() override { fs::remove_all(dir_); }

  zb::Status Verify(const Release& release, const zsig::TrustTable& trust) {
    return VerifyPackage(dir_ / "game-1.1.0.tar.partial", release, "zantrel", "stable", trust);
  }

  fs::path dir_;
  std::string bytes_;
  Release release_;
  // Members are initialised in the order they are declared, so both key pairs must stand before
  // keys_, which reads them, and keys_ before trust_.
  zsig::KeyPair update_key_ = NewKey();
  zsig::KeyPair other_key_ = NewKey();
  // The other key is in the table too, but for vendor use. The case signed with it therefore shows
  // that a key's purpose counts, not merely its presence.
  zsig::TrustedKey keys_[2] = {{zsig::Purpose::kUpdate, update_key_.public_key},
                               {zsig::Purpose::kVendor, other_key_.public_key}};
  zsig::TrustTable trust_{keys_, {}};
};

TEST(UpdatePackageStatement, IsTheSevenLines) {
  // The hash has 6 upper-case digits and 58 zeros, 64 in all; the digits must come out in lower
  // case, and the last line must end in a line feed as well.
  EXPECT_EQ(PackageStatement("zantrel", "beta", "1.2.3-rc.1", "g.tar.xz", 42,
                             "ABCDEF" + std::string(58, '0')),
            "zantrel-update-1\nzantrel\nbeta\n1.2.3-rc.1\ng.tar.xz\n42\nabcdef" +
                std::string(58, '0') + "\n");
}

TEST_F(UpdatePackageCheckTest, AcceptsTheSignedPackage) {
  auto status = Verify(release_, trust_);
  EXPECT_TRUE(status.ok()) << status.error().message;
  // The signature was made over the lower-case form, so an entry in upper case passes only if both
  // the comparison and the statement lower the digits.
  Release upper = release_;
  for (char& c : upper.full.sha256) c = static_cast<char>(std::toupper(c));
  EXPECT_TRUE(Verify(upper, trust_).ok());
}

TEST_F(UpdatePackageCheckTest, RefusesEveryMismatch) {
  const std::string kSig = "package game-1.1.0.tar.xz: signature not valid";
  struct Case {
    const char* name;
    // May alter the entry, the bytes to be written, or both.
    std::function<void(Release&, std::string& bytes)> change;
    std::string error;
  };
  auto resign_with = [](const zsig::KeyPair& key, const std::string& id, const std::string& ch) {
    // The key is captured by reference and must outlive the case, which the fixture's members do.
    // The strings are copied, since the parameters end with the outer call.
    return [&key, id, ch](Release& r, std::string&) {
      r.full.sig = SignBase64(key, PackageStatement(r, id, ch));
    };
  };
  // The expected texts also pin the order of the checks: size, then hash, then signature. Flipping
  // one bit keeps the length, so an altered byte gets past the size check and is caught by the
  // hash.
  const Case cases[] = {
      {"one byte short", [](Release&, std::string& b) { b.pop_back(); },
       "package game-1.1.0.tar.xz: size 299999 instead of 300000"},
      {"larger than the feed says", [](Release& r, std::string&) { r.full.size -= 1; },
       "package game-1.1.0.tar.xz: size 300000 instead of 299999"},
      {"altered byte", [](Release&, std::string& b) { b[1000] ^= 1; },
       "package game-1.1.0.tar.xz: SHA-256 does not match"},
      {"other hash in the feed", [](Release& r, std::string&) { r.full.sha256[0] ^= 1; },
       "package game-1.1.0.tar.xz: SHA-256 does not match"},
      // The feed re-hashed for altered bytes: only the signature can tell.
      {"altered and re-hashed",
       [](Release& r, std::string& b) {
         b[1000] ^= 1;
         // The signature is not renewed, so it still covers the statement with the old hash.
         r.full.sha256 = zsig::HexLower(
             zsig::Sha256Of({reinterpret_cast<const uint8_t*>(b.data()), b.size()}));
       },
       kSig},
      {"signed by another key", resign_with(other_key_, "zantrel", "stable"), kSig},
      {"signed for another id", resign_with(update_key_, "other", "stable"), kSig},
      {"signed for another channel", resign_with(update_key_, "zantrel", "beta"), kSig},
      {"another version", [](Release& r, std::string&) { r.version = "1.1.1"; }, kSig},
      {"another file name", [](Release& r, std::string&) { r.full.file = "game-x.tar.xz"; },
       "package game-x.tar.xz: signature not valid"},
      {"signature not a record", [](Release& r, std::string&) { r.full.sig = "AAAA"; }, kSig},
  };
  for (const Case& c : cases) {
    // Changes go to copies, so that the next case starts from the valid entry and bytes again.
    Release release = release_;
    std::string bytes = bytes_;
    c.change(release, bytes);
    // Written again even when only the entry changes, because the case before may have left
    // altered bytes in the file.
    std::ofstream(dir_ / "game-1.1.0.tar.partial", std::ios::binary | std::ios::trunc) << bytes;
    auto status = Verify(release, trust_);
    ASSERT_FALSE(status.ok()) << c.name;
    EXPECT_EQ(status.error().message, c.error) << c.name;
  }
}

TEST_F(UpdatePackageCheckTest, NeedsAnUpdateKeyOfTheTable) {
  // The signing key trusted for vendor libraries only, and a build without update keys.
  const zsig::TrustedKey vendor_only[] = {{zsig::Purpose::kVendor, update_key_.public_key}};
  // The entry and the file are the ones that pass with trust_, so the table alone causes the
  // refusal.
  for (const zsig::TrustTable& trust :
       {zsig::TrustTable{vendor_only, {}}, zsig::TrustTable{{}, {}}}) {
    auto status = Verify(release_, trust);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().message, "package game-1.1.0.tar.xz: signature not valid");
  }
}

TEST_F(UpdatePackageCheckTest, RefusesWhatIsNotARegularFile) {
  fs::remove(dir_ / "game-1.1.0.tar.partial");
  auto missing = Verify(release_, trust_);
  ASSERT_FALSE(missing.ok());
  // The rest of the message is the system's error text, so only the part before it is compared.
  EXPECT_TRUE(missing.error().message.starts_with("package game-1.1.0.tar.xz: cannot read: "));

  // A link to a package that would pass is still refused.
  std::ofstream(dir_ / "elsewhere", std::ios::binary) << bytes_;
  // The refusal comes from opening with O_NOFOLLOW, not from the file type check, which would see
  // the regular file behind the link.
  fs::create_symlink(dir_ / "elsewhere", dir_ / "game-1.1.0.tar.partial");
  EXPECT_FALSE(Verify(release_, trust_).ok());

  fs::remove(dir_ / "game-1.1.0.tar.partial");
  // A folder can be opened for reading, so this case gets past the open and reaches the file type
  // check.
  fs::create_directory(dir_ / "game-1.1.0.tar.partial");
  auto folder = Verify(release_, trust_);
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error().message, "package game-1.1.0.tar.xz: cannot read: not a regular file");
}

}  // namespace
}  // namespace zupdate
