// The built zantrel-host on an Xvfb of the test's own: the test's files in a folder that is the
// run's working folder, the host's stderr as lines, its window found by its title and given the
// input focus (Xvfb has no window manager), input injected through XTEST by xdotool and the
// window's pixels as the X server holds them. Every wait is on a condition with a generous
// bound; nothing asserts on timing.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/window/testing/xvfb_server.h"

namespace zantrel_host::testing {

class HostXvfbTest : public ::testing::Test {
 protected:
  // Starts Xvfb (skips the test without it) and makes the folder.
  void SetUp() override;
  // Kills a host still running, then ends Xvfb and removes the folder.
  void TearDown() override;

  void WriteFile(const std::string& name, const std::string& text) const;
  // Starts `exe` with `args` in the folder, with "--hud-data <folder>/data" added, DISPLAY the
  // test's Xvfb and ZANTREL_PRIO=0; stdout and stderr go to files there.
  void Launch(const std::string& exe, std::vector<std::string> args);

  // Polls `done` until it holds; false when the patience ran out.
  static bool Until(const std::function<bool()>& done);

  std::string Stderr() const;
  std::vector<std::string> Lines() const;
  bool HasLine(const std::string& wanted) const;
  size_t CountLines(const std::string& wanted) const;
  // Waits until stderr has the line.
  bool WaitLine(const std::string& wanted) { return Until([&] { return HasLine(wanted); }); }

  // The game window's id, once it exists, with the input focus; empty when none came.
  std::string GameWindow();
  void Click(const std::string& xid, int x, int y);
  void Keys(const std::vector<std::string>& keys);
  std::string Geometry(const std::string& xid);
  // The host's exit code once it has ended (-1 for a signal); none when it did not end.
  std::optional<int> WaitExit();

  // Waits until every pixel of the window's top-left width x height rectangle is within
  // `tolerance` per channel of `expected(x, y)` (0xRRGGBB); "" then, else the first wrong pixel
  // of the last look.
  std::string AwaitPixels(const std::string& xid, uint32_t width, uint32_t height,
                          const std::function<uint32_t(uint32_t x, uint32_t y)>& expected,
                          int tolerance = 2);

  std::unique_ptr<zplatform::window::testing::XvfbServer> server_;
  std::filesystem::path dir_;
  pid_t pid_ = -1;
};

}  // namespace zantrel_host::testing
