// zantrel-sign as a user runs it: a key pair whose private half only its owner reads, and a
// signature that the verifier accepts for the file's name and bytes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/signature/sha256.h"
#include "platform/signature/statement.h"
#include "platform/signature/verify.h"
#include "tools/sign/pem_keys.h"

namespace zsign {
namespace {

namespace fs = std::filesystem;

int RunSign(const std::string& args) {
  const std::string command = std::string(ZANTREL_SIGN_EXE) + " " + args + " >/dev/null 2>&1";
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(SignTool, KeygenAndSignMakeWhatTheVerifierAccepts) {
  const fs::path dir = fs::path(::testing::TempDir()) / ("sign-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  ASSERT_EQ(RunSign("keygen " + (dir / "vendor").string()), 0);
  struct stat st {};
  ASSERT_EQ(::stat((dir / "vendor.key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  const std::string bytes = "library bytes";
  std::ofstream(dir / "libxess.so", std::ios::binary) << bytes;
  ASSERT_EQ(RunSign("sign --purpose vendor --key " + (dir / "vendor.key").string() + " " +
                (dir / "libxess.so").string()),
            0);

  auto key = ReadPublicKeyPem(dir / "vendor.pub");
  ASSERT_TRUE(key.ok()) << key.error().message;
  const zsig::TrustedKey keys[] = {{zsig::Purpose::kVendor, *key}};
  const zsig::TrustTable trust{keys, {}};
  const auto digest = zsig::Sha256Of({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
  const auto sig = zsig::ReadSignatureFile(dir / "libxess.so.sig", false);
  EXPECT_EQ(zsig::VerifyStatement(trust, zsig::Purpose::kVendor,
                                  zsig::VendorStatement("libxess.so", digest), sig),
            zsig::VerifyOutcome::kValid);
  // The name is part of what was signed.
  EXPECT_EQ(zsig::VerifyStatement(trust, zsig::Purpose::kVendor,
                                  zsig::VendorStatement("libsl.interposer.so", digest), sig),
            zsig::VerifyOutcome::kInvalid);

  // Statements of other purposes come with their own clients.
  EXPECT_EQ(RunSign("sign --purpose update --key " + (dir / "vendor.key").string() + " " +
                (dir / "libxess.so").string()),
            1);
  EXPECT_EQ(RunSign("sign --key x"), 2);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace zsign
