#include "platform/vendor/abi/zv_types.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

namespace {

// Adapters are compared by all three parts of their identity; the LUID is vendor id, device id.
TEST(VendorAbi, AdapterIdentityAndLuid) {
  const ZvAdapterIdentity a{WGPUBackendType_Vulkan, 0x10de, 0x2684};
  const ZvLuid luid = ZvLuidOf(a);
  const uint8_t want[8] = {0xde, 0x10, 0, 0, 0x84, 0x26, 0, 0};
  EXPECT_TRUE(std::equal(std::begin(want), std::end(want), std::begin(luid.bytes)));
  EXPECT_TRUE(ZvSameAdapter(a, a));
  ZvAdapterIdentity other_backend = a;
  other_backend.backend_type = WGPUBackendType_Null;
  EXPECT_FALSE(ZvSameAdapter(a, other_backend));
  ZvAdapterIdentity other_device = a;
  other_device.device_id = 0x2685;
  EXPECT_FALSE(ZvSameAdapter(a, other_device));
}

}  // namespace
