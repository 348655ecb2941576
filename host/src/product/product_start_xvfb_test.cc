// A missing browser runtime under an Xvfb of the test's own: the box "Quillane" shows; Return
// (Yes) hands the browser version's address to the system's link handler, Escape (No) does not;
// the run ends with 4 either way. The handler is a stand-in on the child's PATH that writes the
// address it gets into a file.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <fstream>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/src/hosting/messages.h"
#include "host/src/product/messages.h"
#include "host/src/product/runtime_missing_dialog.h"
#include "host/src/product/test_files.h"
#include "platform/window/testing/x11_probe.h"
#include "platform/window/testing/xvfb_server.h"

namespace zantrel_host {
namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing::Not;
using testing_files::ReadFile;
using testing_files::TempFolder;
using zplatform::window::testing::RunTool;
using zplatform::window::testing::FindTopLevelWindow;
using zplatform::window::testing::XvfbServer;

struct Ended {
  int code = -1;
  std::string err;
};

// Runs the child on `display` with the stand-in handler first on PATH; `key` answers the box.
Ended RunWithBox(const std::string& display, const fs::path& dir, const std::string& key,
                 bool background) {
  const fs::path bin = dir / "bin";
  fs::create_directories(bin);
  const fs::path handler = bin / "xdg-open";
  std::ofstream(handler) << "#!/bin/sh\nprintf '%s' \"$1\" > \"" << (dir / "opened").string()
                         << ".tmp\" && mv \"" << (dir / "opened").string() << ".tmp\" \""
                         << (dir / "opened").string() << "\"\n";
  fs::permissions(handler, fs::perms::owner_all);
  const fs::path err = dir / "stderr.txt";
  const std::string path = bin.string() + ":" + std::getenv("PATH");
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv("DISPLAY", display.c_str(), 1);
    ::setenv("PATH", path.c_str(), 1);
    ::unsetenv("ZANTREL_BACKGROUND");
    if (background) ::setenv("ZANTREL_BACKGROUND", "1", 1);
    ::freopen(err.c_str(), "w", stderr);
    ::execl(ZANTREL_PRODUCT_START_CHILD, ZANTREL_PRODUCT_START_CHILD,
            (dir / "data").string().c_str(), "--runtime", "none", nullptr);
    ::_exit(127);
  }
  if (!key.empty()) {
    std::optional<uint64_t> box;
    for (int i = 0; i < 600 && !box; ++i) {
      box = FindTopLevelWindow(display, "Quillane");
      if (!box) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(box.has_value()) << "no box";
    if (box) {
      ::setenv("DISPLAY", display.c_str(), 1);
      const std::string xid = std::to_string(*box);
      EXPECT_EQ(RunTool({"xdotool", "windowfocus", "--sync", xid}), 0);
      EXPECT_EQ(RunTool({"xdotool", "key", key}), 0);
    }
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return Ended{WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFile(err)};
}

// The stand-in writes its file after the child has ended: wait for it a while.
std::string OpenedAddress(const fs::path& dir) {
  for (int i = 0; i < 100 && !fs::exists(dir / "opened"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return fs::exists(dir / "opened") ? ReadFile(dir / "opened") : std::string();
}

class ProductStartXvfbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!XvfbServer::Available()) GTEST_SKIP() << "no Xvfb";
    auto server = XvfbServer::Start();
    ASSERT_TRUE(server.ok()) << server.error().message;
    server_ = std::move(server).value();
  }
  std::unique_ptr<XvfbServer> server_;
};

TEST_F(ProductStartXvfbTest, ReturnOpensTheBrowserVersionEscapeDoesNot) {
  const std::string address(BrowserGameAddress());
  {
    const fs::path dir = TempFolder("product_start_xvfb", "yes");
    const Ended run = RunWithBox(server_->display(), dir, "Return", false);
    EXPECT_EQ(run.code, 4) << run.err;
    EXPECT_THAT(run.err, HasSubstr(std::string(msg::kRuntimeMissing) + "\n"));
    EXPECT_THAT(run.err, HasSubstr(msg::LinkOpened(address) + "\n")) << run.err;
    EXPECT_EQ(OpenedAddress(dir), address);
    fs::remove_all(dir);
  }
  {
    const fs::path dir = TempFolder("product_start_xvfb", "no");
    const Ended run = RunWithBox(server_->display(), dir, "Escape", false);
    EXPECT_EQ(run.code, 4) << run.err;
    EXPECT_THAT(run.err, HasSubstr(std::string(msg::kRuntimeMissing) + "\n"));
    EXPECT_THAT(run.err, Not(HasSubstr("off-origin link"))) << run.err;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(fs::exists(dir / "opened"));
    fs::remove_all(dir);
  }
}

// A background run on a display still shows no box: the run ends by itself.
TEST_F(ProductStartXvfbTest, ABackgroundRunShowsNoBox) {
  const fs::path dir = TempFolder("product_start_xvfb", "background");
  const Ended run = RunWithBox(server_->display(), dir, "", true);
  EXPECT_EQ(run.code, 4) << run.err;
  EXPECT_THAT(run.err, HasSubstr(std::string(msg::kRuntimeMissing) + "\n"));
  EXPECT_THAT(run.err, Not(HasSubstr("off-origin link")));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace zantrel_host
