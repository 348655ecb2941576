// What a signature vouches for. A key is trusted for one purpose only, so a key that signs update
// packages cannot make a vendor library acceptable, nor the other way round.
#pragma once

#include <cstdint>
#include <string_view>

namespace zsig {

enum class Purpose : uint8_t { kVendor, kUpdate };

// "vendor", "update": the names the signing tool and the build options use.
std::string_view PurposeName(Purpose purpose);

}  // namespace zsig
