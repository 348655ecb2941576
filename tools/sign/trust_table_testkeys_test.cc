// The test table, generated from the openssl command's key files, trusts exactly those keys, each
// for its own purpose, and carries the test CA byte for byte as the only authority.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/signature/trust.h"
#include "tools/sign/pem_keys.h"

namespace zsig {
namespace {

const std::string kDir = ZANTREL_TESTKEYS_KEY_DIR;

TEST(TestKeysTrust, MatchesTheKeyFiles) {
  auto vendor = zsign::ReadPublicKeyPem(kDir + "/vendor.pub");
  auto update = zsign::ReadPublicKeyPem(kDir + "/update.pub");
  ASSERT_TRUE(vendor.ok()) << vendor.error().message;
  ASSERT_TRUE(update.ok()) << update.error().message;
  const TrustTable& trust = BuiltInTrust();
  ASSERT_EQ(trust.keys.size(), 2u);
  EXPECT_EQ(trust.keys[0].purpose, Purpose::kVendor);
  EXPECT_EQ(trust.keys[0].public_key, *vendor);
  EXPECT_EQ(trust.keys[1].purpose, Purpose::kUpdate);
  EXPECT_EQ(trust.keys[1].public_key, *update);

  std::ifstream in(kDir + "/ca.pem", std::ios::binary);
  std::ostringstream ca;
  ca << in.rdbuf();
  EXPECT_EQ(trust.update_ca_pem, ca.str());
  EXPECT_FALSE(trust.system_authorities);
}

TEST(TestKeysTrust, ThePrivateKeyMatchesItsPublicHalf) {
  auto priv = zsign::ReadPrivateKeyPem(kDir + "/vendor.key");
  ASSERT_TRUE(priv.ok()) << priv.error().message;
  auto pub = PublicKeyOf(*priv);
  ASSERT_TRUE(pub.ok());
  EXPECT_EQ(*pub, BuiltInTrust().keys[0].public_key);
}

}  // namespace
}  // namespace zsig
