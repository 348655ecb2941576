/*
 * Checks the start-up helpers against literal addresses, a temporary folder of real files and the
 * process's own stderr. The path tests share a fixture that holds one of each kind of entry, and
 * feed the environment in as a lambda, so no real variable is set. The fatal branch of the error
 * report runs in a child process, as it would otherwise end the test run.
 */
#include "host/src/shell/startup.h"

#include <unistd.h>

#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include "host/src/process/executable_path.h"

namespace zantrel_host {
namespace {

namespace fs = std::filesystem;

TEST(AddLauncherQueryTest, AddsToTheQueryBeforeTheFragment) {
  // With two '#', the first one ends the query. A bare '?' at the end already counts as a query,
  // so '&' follows it.
  const std::pair<std::string, std::string> cases[] = {
      {"https://g.example/page.html?x=1#f",
       "https://g.example/page.html?x=1&login=0&from=launcher#f"},
      {"https://g.example/page.html", "https://g.example/page.html?login=0&from=launcher"},
      {"https://g.example/#a#b", "https://g.example/?login=0&from=launcher#a#b"},
      {"https://g.example/p#x?y", "https://g.example/p?login=0&from=launcher#x?y"},
      {"https://g.example/?", "https://g.example/?&login=0&from=launcher"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(AddLauncherQuery(in), out);
}

class FileFixture : public testing::Test {
 protected:
  // The process id keeps test programs that run at the same time out of each other's folder. The
  // link points at a regular file, so its refusal can only come from its being a link.
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("zantrel_startup_" + std::to_string(::getpid()));
    fs::create_directories(dir_ / "folder");
    std::ofstream(dir_ / "dxc.so") << "x";
    fs::create_symlink(dir_ / "dxc.so", dir_ / "link.so");
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(FileFixture, KeepIfFileKeepsRegularFilesOnly) {
  EXPECT_EQ(KeepIfFile(dir_ / "dxc.so"), dir_ / "dxc.so");
  EXPECT_EQ(KeepIfFile(dir_ / "folder"), std::nullopt);
  EXPECT_EQ(KeepIfFile(dir_ / "link.so"), std::nullopt);
  EXPECT_EQ(KeepIfFile(dir_ / "missing.so"), std::nullopt);
  EXPECT_EQ(KeepIfFile(std::nullopt), std::nullopt);
}

TEST_F(FileFixture, ShaderCompilerFromOptionThenEnvironment) {
  auto env = [this](std::map<std::string, std::string> vars) -> EnvLookup {
    // The map is captured by value because the lookup outlives the argument it was made from.
    return [vars](std::string_view name) -> std::optional<std::string> {
      auto it = vars.find(std::string(name));
      return it == vars.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
  };
  Options options;
  options.dxc = dir_ / "dxc.so";
  EXPECT_EQ(ShaderCompilerPath(options, env({{"ZANTREL_DXC", "/nope"}})), dir_ / "dxc.so");
  // A folder given with --dxc is ignored; the environment is not consulted then.
  options.dxc = dir_ / "folder";
  EXPECT_EQ(ShaderCompilerPath(options, env({{"ZANTREL_DXC", (dir_ / "dxc.so").string()}})),
            std::nullopt);
  options.dxc.reset();
  EXPECT_EQ(ShaderCompilerPath(options, env({{"ZANTREL_DXC", (dir_ / "dxc.so").string()}})),
            dir_ / "dxc.so");
  // Nothing given: the compiler beside the test executable, which is not there.
  EXPECT_EQ(ShaderCompilerPath(options, env({})), std::nullopt);
}

TEST(DxcBesideExeTest, GivenPathUnchangedElseBesideTheExecutable) {
  EXPECT_EQ(DxcBesideExe(fs::path("rel/dxc")), fs::path("rel/dxc"));
  const auto exe = ExecutablePath();
  ASSERT_TRUE(exe);
  // Holds whether or not the library is there, since this step does not look at the disk.
  EXPECT_EQ(DxcBesideExe(std::nullopt), exe->parent_path() / "libdxcompiler.so");
}

TEST(ReportSdkErrorTest, ProductModeGoesOn) {
  testing::internal::CaptureStderr();
  ReportSdkError(true, "--xess", "missing");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[host] --xess: missing\n");
}

TEST(ReportSdkErrorDeathTest, OutsideProductModeExitsWithOne) {
  // The threadsafe style starts the test program anew for the child, instead of running on in a
  // bare fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(ReportSdkError(false, "--sl", "no library"), testing::ExitedWithCode(1),
              "^\\[host\\] --sl: no library\n$");
}

}  // namespace
}  // namespace zantrel_host
