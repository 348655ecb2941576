// Texts of the signing tool and the trust-table generator.
#pragma once

#include <string>
#include <string_view>

namespace zsign::msg {

// Ends without a line break, because Usage in sign_main.cc adds one when it prints the text.
inline constexpr std::string_view kSignUsage =
    "usage: zantrel-sign keygen <out-prefix>\n"
    "       zantrel-sign sign --purpose vendor --key <private.pem> <file>...\n"
    "       zantrel-sign package --key <private.pem> --id <id> --channel <channel> "
    "--version <version> <file>";
inline constexpr std::string_view kTableUsage =
    "usage: zantrel-trust-table <out.cc> [--vendor <public.pem>]... [--update <public.pem>]... "
    "[--ca <ca.pem> | --ca-only <ca.pem>]";

inline std::string CannotRead(std::string_view path) { return "cannot read " + std::string(path); }
inline std::string CannotWrite(std::string_view path) {
  return "cannot write " + std::string(path);
}
// One text covers a file that does not parse, a key of another type and a raw key of the wrong
// length.
inline std::string NotEd25519(std::string_view path) {
  return std::string(path) + ": not an Ed25519 key in PEM form";
}
inline std::string NotCertificate(std::string_view path) {
  return std::string(path) + ": not a PEM certificate";
}
// The hint names the purpose that main accepts, so the two have to change together.
inline std::string UnknownPurpose(std::string_view purpose) {
  return "unknown purpose '" + std::string(purpose) +
         "' (vendor; update packages are signed with the package command)";
}
// The quotes keep an empty value visible: a channel that was not given reads "not a valid channel:
// ''".
inline std::string NotValid(std::string_view what, std::string_view value) {
  return "not a valid " + std::string(what) + ": '" + std::string(value) + "'";
}
inline std::string Signed(std::string_view sig_path) { return "signed " + std::string(sig_path); }
// The suffixes repeat those that WriteKeyPairPem appends to the prefix and must stay equal to
// them.
inline std::string KeyWritten(std::string_view prefix, std::string_view key_id) {
  return "wrote " + std::string(prefix) + ".key and " + std::string(prefix) + ".pub (key id " +
         std::string(key_id) + ")";
}

}  // namespace zsign::msg
