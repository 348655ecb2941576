// The keys a program trusts, per purpose, and the update client's extra certificate authority.
// They are fixed when the program is built (the CMake options ZANTREL_VENDOR_KEYS,
// ZANTREL_UPDATE_KEYS and ZANTREL_UPDATE_CA) and compiled into a small generated library that
// each executable links: nothing at run time can add a key. A build that names no keys trusts
// nothing.
#pragma once

#include <span>
#include <string_view>

#include "platform/signature/purpose.h"
#include "platform/signature/signature_record.h"

namespace zsig {

struct TrustedKey {
  Purpose purpose = Purpose::kVendor;
  PublicKey public_key{};
};

struct TrustTable {
  std::span<const TrustedKey> keys;
  std::string_view update_ca_pem;  // empty: the system's authorities only
  // False: the update client trusts `update_ca_pem` alone. The test table is made so, so that a
  // test server can never pass with a certificate the machine happens to trust.
  bool system_authorities = true;
};

// The table compiled into this executable; defined by the generated trust library it links.
const TrustTable& BuiltInTrust();

}  // namespace zsig
