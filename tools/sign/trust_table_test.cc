// The shipped trust table holds exactly what the build options name: with none, nothing.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/signature/trust.h"

namespace zsig {
namespace {

TEST(ShippedTrust, HoldsOnlyTheConfiguredKeys) {
  const TrustTable& trust = BuiltInTrust();
  const auto count = [&](Purpose purpose) {
    return std::count_if(trust.keys.begin(), trust.keys.end(),
                         [&](const TrustedKey& key) { return key.purpose == purpose; });
  };
  EXPECT_EQ(count(Purpose::kVendor), ZANTREL_VENDOR_KEY_COUNT);
  EXPECT_EQ(count(Purpose::kUpdate), ZANTREL_UPDATE_KEY_COUNT);
  EXPECT_EQ(!trust.update_ca_pem.empty(), static_cast<bool>(ZANTREL_HAS_UPDATE_CA));
  // The extra authority adds to the system's; it never replaces them in a shipped build.
  EXPECT_TRUE(trust.system_authorities);
}

}  // namespace
}  // namespace zsig
