// zantrel-sign as a user runs it: a key pair whose private half only its owner reads, and a
// signature that the verifier accepts for the file's name and bytes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/signature/sha256.h"
#include "platform/signature/statement.h"
#include "platform/signature/verify.h"
#include "platform/update/package_check.h"
#include "platform/update/release.h"
#include "tools/sign/pem_keys.h"

namespace zsign {
namespace {

namespace fs = std::filesystem;

// Returns the tool's exit code, or -1 if the command did not exit normally, for instance after a
// signal. The shell splits args, so a path in it must hold no spaces.
int RunSign(const std::string& args) {
  const std::string command = std::string(ZANTREL_SIGN_EXE) + " " + args + " >/dev/null 2>&1";
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(SignTool, KeygenAndSignMakeWhatTheVerifierAccepts) {
  // The process id keeps test processes that run at the same time apart; remove_all clears what an
  // earlier run with the same id may have left.
  const fs::path dir = fs::path(::testing::TempDir()) / ("sign-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  ASSERT_EQ(RunSign("keygen " + (dir / "vendor").string()), 0);
  struct stat st {};
  ASSERT_EQ(::stat((dir / "vendor.key").c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: read and write for the owner,
  // nothing for group and others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  const std::string bytes = "library bytes";
  // The temporary stream closes at the end of the statement, so the bytes are on file before the
  // tool is started.
  std::ofstream(dir / "libxess.so", std::ios::binary) << bytes;
  ASSERT_EQ(RunSign("sign --purpose vendor --key " + (dir / "vendor.key").string() + " " +
                (dir / "libxess.so").string()),
            0);

  auto key = ReadPublicKeyPem(dir / "vendor.pub");
  ASSERT_TRUE(key.ok()) << key.error().message;
  const zsig::TrustedKey keys[] = {{zsig::Purpose::kVendor, *key}};
  const zsig::TrustTable trust{keys, {}};
  // Hashed from the string in memory, so the check does not depend on how the tool read the file.
  const auto digest = zsig::Sha256Of({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
  const auto sig = zsig::ReadSignatureFile(dir / "libxess.so.sig", false);
  EXPECT_EQ(zsig::VerifyStatement(trust, zsig::Purpose::kVendor,
                                  zsig::VendorStatement("libxess.so", digest), sig),
            zsig::VerifyOutcome::kValid);
  // The name is part of what was signed.
  EXPECT_EQ(zsig::VerifyStatement(trust, zsig::Purpose::kVendor,
                                  zsig::VendorStatement("libsl.interposer.so", digest), sig),
            zsig::VerifyOutcome::kInvalid);

  // Update statements have a command of their own.
  EXPECT_EQ(RunSign("sign --purpose update --key " + (dir / "vendor.key").string() + " " +
                (dir / "libxess.so").string()),
            1);
  // Three arguments are too few for the sign command, so this is a usage error with code 2. The
  // call above has the right shape and fails on its purpose, hence 1.
  EXPECT_EQ(RunSign("sign --key x"), 2);
  fs::remove_all(dir);
}

// Standard output of a zantrel-sign run, and its exit code.
std::pair<std::string, int> RunSignOutput(const std::string& args) {
  // Drops only the error stream, since standard output is what the caller wants to look at.
  const std::string command = std::string(ZANTREL_SIGN_EXE) + " " + args + " 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  std::string out;
  char buf[512];
  size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  const int status = ::pclose(pipe);
  return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

TEST(SignTool, PackagePrintsAFullEntryTheClientAccepts) {
  const fs::path dir = fs::path(::testing::TempDir()) / ("signpkg-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  ASSERT_EQ(RunSign("keygen " + (dir / "update").string()), 0);
  // 5000 bytes of content, which the size in the printed entry has to match below.
  std::ofstream(dir / "game-1.1.0.tar.xz", std::ios::binary) << std::string(5000, 'p');
  // Ends in a space so that each call can append its own version and file.
  const std::string common = "package --key " + (dir / "update.key").string() +
                             " --id zantrel --channel stable ";
  auto [out, rc] =
      RunSignOutput(common + "--version 1.1.0 " + (dir / "game-1.1.0.tar.xz").string());
  ASSERT_EQ(rc, 0);
  // The output has to be one JSON object and a line break, as it is pasted into the feed below;
  // JSON allows the line break there as white space.
  ASSERT_TRUE(out.ends_with("}\n")) << out;

  // The entry, put into a feed, names the file by its name alone and passes the package check.
  auto feed = zupdate::ParseFeed(R"({"releases": [{"version": "1.1.0", "notes": "", "full": )" +
                                 out + "}]}");
  ASSERT_TRUE(feed.ok()) << feed.error().message;
  const zupdate::Release& release = feed->front();
  EXPECT_EQ(release.full.file, "game-1.1.0.tar.xz");
  EXPECT_EQ(release.full.size, 5000u);
  auto key = ReadPublicKeyPem(dir / "update.pub");
  ASSERT_TRUE(key.ok());
  const zsig::TrustedKey keys[] = {{zsig::Purpose::kUpdate, *key}};
  const zsig::TrustTable trust{keys, {}};
  // Id and channel are passed in here because the feed entry does not carry them; they must equal
  // those given to the package command.
  auto checked =
      zupdate::VerifyPackage(dir / "game-1.1.0.tar.xz", release, "zantrel", "stable", trust);
  EXPECT_TRUE(checked.ok()) << checked.error().message;
  // Same file, entry and key, but another channel: the signed statement includes the channel, so
  // the signature no longer fits.
  EXPECT_FALSE(
      zupdate::VerifyPackage(dir / "game-1.1.0.tar.xz", release, "zantrel", "beta", trust).ok());

  // What would become a path or a statement line is checked before anything is signed.
  std::ofstream(dir / "game.zip", std::ios::binary) << "z";
  EXPECT_EQ(RunSignOutput(common + "--version ../1.1.0 " + (dir / "game-1.1.0.tar.xz").string())
                .second,
            1);
  // The file was created above, so the code 1 comes from its name and not from a failure to read
  // it.
  EXPECT_EQ(RunSignOutput(common + "--version 1.1.0 " + (dir / "game.zip").string()).second, 1);
  // Differs from the accepted call only in the capital letter of the id.
  EXPECT_EQ(RunSignOutput("package --key " + (dir / "update.key").string() +
                          " --id Zantrel --channel stable --version 1.1.0 " +
                          (dir / "game-1.1.0.tar.xz").string())
                .second,
            1);
  // With no --version the value stays empty and is refused as invalid, which gives 1 and not the
  // usage code.
  EXPECT_EQ(RunSignOutput(common + (dir / "game-1.1.0.tar.xz").string()).second, 1);
  // The channel and version are missing as well, but the missing key is tested first and gives the
  // usage code 2.
  EXPECT_EQ(RunSignOutput("package --id zantrel " + (dir / "game-1.1.0.tar.xz").string()).second,
            2);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace zsign
