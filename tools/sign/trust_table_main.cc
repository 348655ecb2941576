// zantrel-trust-table: writes the C++ source of an executable's trust table (see
// platform/signature/trust.h) from public-key and certificate files named at build time.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "platform/signature/trust.h"
#include "tools/sign/messages.h"
#include "tools/sign/pem_keys.h"
#include "tools/sign/trust_table_source.h"

namespace {

// The precision argument bounds the print because a string_view need not end in a null. Returning
// 1 lets main fail in one statement, while wrong usage returns 2.
int Fail(std::string_view text) {
  std::fprintf(stderr, "zantrel-trust-table: %.*s\n", static_cast<int>(text.size()), text.data());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // The output path comes first and flag-and-path pairs follow, so a valid count is odd: one
  // output with two pairs gives 5.
  if (args.empty() || args.size() % 2 != 1) {
    std::fprintf(stderr, "%s\n", std::string(zsign::msg::kTableUsage).c_str());
    return 2;
  }
  std::vector<zsig::TrustedKey> keys;
  std::string ca;
  bool system_authorities = true;
  for (size_t i = 1; i < args.size(); i += 2) {
    const std::string& flag = args[i];
    const std::string& path = args[i + 1];
    if (flag == "--ca" || flag == "--ca-only") {
      // Once --ca-only has cleared this it stays false, wherever a --ca stands in the list.
      system_authorities = system_authorities && flag == "--ca";
      auto text = zsign::ReadCertificatePem(path);
      if (!text.ok()) return Fail(text.error().message);
      ca += *text;
      continue;
    }
    if (flag != "--vendor" && flag != "--update") {
      std::fprintf(stderr, "%s\n", std::string(zsign::msg::kTableUsage).c_str());
      return 2;
    }
    auto key = zsign::ReadPublicKeyPem(path);
    if (!key.ok()) return Fail(key.error().message);
    // Keys keep their command-line order.
    keys.push_back({flag == "--vendor" ? zsig::Purpose::kVendor : zsig::Purpose::kUpdate, *key});
  }
  const std::string source = zsign::TrustTableSource(keys, ca, system_authorities);
  // Unchanged output keeps its time stamp, so the executables that link it are not relinked.
  {
    // A missing output leaves the stream failed, so the comparison below is skipped and the file
    // is written.
    std::ifstream old(args[0], std::ios::binary);
    std::string current((std::istreambuf_iterator<char>(old)), std::istreambuf_iterator<char>());
    if (old && current == source) return 0;
  }
  std::ofstream out(args[0], std::ios::binary | std::ios::trunc);
  out << source;
  // Flushing here brings out a failed buffered write while it can still change the exit code.
  if (!out.flush()) return Fail(zsign::msg::CannotWrite(args[0]));
  return 0;
}
