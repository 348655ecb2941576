/*
 * Builds the text that vendor signatures cover and names the purposes; signer and verifier must
 * produce the same bytes, so changing a line or a line feed invalidates existing signatures.
 */
#include "platform/signature/statement.h"

#include "platform/signature/messages.h"
#include "platform/signature/purpose.h"

namespace zsig {

std::string_view PurposeName(Purpose purpose) {
  switch (purpose) {
    case Purpose::kVendor:
      return "vendor";
    case Purpose::kUpdate:
      return "update";
  }
  // Reached only by a value cast from outside the enumeration.
  return "?";
}

std::string VendorStatement(std::string_view file_name, const Digest& sha256) {
  std::string out;
  out.append(msg::kVendorPurpose).push_back('\n');
  out.append(file_name).push_back('\n');
  out.append(HexLower(sha256)).push_back('\n');
  return out;
}

}  // namespace zsig
