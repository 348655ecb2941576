// zantrel-sign: makes Ed25519 key pairs and signs files for a purpose, writing `<file>.sig`
// beside each file.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/signature/sha256.h"
#include "platform/signature/signature_record.h"
#include "platform/signature/signing.h"
#include "platform/signature/statement.h"
#include "tools/sign/messages.h"
#include "tools/sign/pem_keys.h"

namespace {

int Fail(std::string_view text) {
  std::fprintf(stderr, "zantrel-sign: %.*s\n", static_cast<int>(text.size()), text.data());
  return 1;
}

int Usage() {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(zsign::msg::kSignUsage.size()),
               zsign::msg::kSignUsage.data());
  return 2;
}

int Keygen(const std::string& prefix) {
  auto pair = zsig::GenerateKeyPair();
  if (!pair.ok()) return Fail(pair.error().message);
  if (auto status = zsign::WriteKeyPairPem(prefix, *pair); !status.ok()) {
    return Fail(status.error().message);
  }
  std::printf("%s\n",
              zsign::msg::KeyWritten(prefix, zsig::HexLower(zsig::KeyIdOf(pair->public_key)))
                  .c_str());
  return 0;
}

int SignFile(const zsig::PrivateKey& key, const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Fail(zsign::msg::CannotRead(path.string()));
  zsig::Sha256 hasher;
  std::vector<char> chunk(1 << 20);
  while (in) {
    in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    hasher.Update({reinterpret_cast<const uint8_t*>(chunk.data()),
                   static_cast<size_t>(in.gcount())});
  }
  if (in.bad()) return Fail(zsign::msg::CannotRead(path.string()));
  const std::string statement =
      zsig::VendorStatement(path.filename().string(), hasher.Finish());
  auto record = zsig::SignStatement(key, statement);
  if (!record.ok()) return Fail(record.error().message);
  const auto bytes = zsig::SerializeSignatureRecord(*record);
  const std::string sig_path = path.string() + ".sig";
  std::ofstream out(sig_path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (!out.flush()) return Fail(zsign::msg::CannotWrite(sig_path));
  std::printf("%s\n", zsign::msg::Signed(sig_path).c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 2 && args[0] == "keygen") return Keygen(args[1]);
  if (args.size() < 6 || args[0] != "sign" || args[1] != "--purpose" || args[3] != "--key") {
    return Usage();
  }
  if (args[2] != "vendor") return Fail(zsign::msg::UnknownPurpose(args[2]));
  auto key = zsign::ReadPrivateKeyPem(args[4]);
  if (!key.ok()) return Fail(key.error().message);
  for (size_t i = 5; i < args.size(); ++i) {
    if (int rc = SignFile(*key, args[i]); rc != 0) return rc;
  }
  return 0;
}
