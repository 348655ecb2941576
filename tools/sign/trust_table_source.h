// The C++ source that defines zsig::BuiltInTrust() for one executable.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "platform/signature/trust.h"

namespace zsign {

std::string TrustTableSource(std::span<const zsig::TrustedKey> keys, std::string_view ca_pem,
                             bool system_authorities = true);

}  // namespace zsign
