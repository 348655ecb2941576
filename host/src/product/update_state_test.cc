// The update state's JSON forms, the restart and the recheck rules.
#include "host/src/product/update_state.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/window/fake/fake_event_loop.h"
#include "platform/window/fake/fake_window.h"

namespace zantrel_host {
namespace {

// Fills in just the version, file name and size: "1.1.0" gives "game-1.1.0.tar.xz" at 10,000
// bytes.
zupdate::Release Package(std::string version) {
  zupdate::Release release;
  release.version = std::move(version);
  release.full.file = "game-" + release.version + ".tar.xz";
  release.full.size = 10'000;
  return release;
}

// What the page and scripts read, and what the launcher shows, for each state a run goes
// through; members in their order, "rate" a whole number.
TEST(UpdateStateTest, JsonAndLauncherMessagePerState) {
  // A null `json` skips the JSON comparison, for rows that matter only for the launcher message.
  struct Case {
    const char* name;
    UpdateRecord record;
    const char* json;
    const char* launcher;
  };
  // The records below are copied from one another, so a field set here carries into those built on
  // it.
  UpdateRecord installed;
  installed.installed = true;
  installed.current = "1.0.0";

  UpdateRecord checking = installed;
  checking.checking = true;

  // Still has checking set, so this row also shows that a known available version turns "checking"
  // into "downloading".
  UpdateRecord downloading = checking;
  downloading.available = "1.1.0";
  downloading.total = 10'000;
  downloading.got = 2'500;
  // Expected as 1234: the fraction is cut off, where rounding would give 1235.
  downloading.rate = 1'234.9;
  downloading.pct = 25;

  UpdateRecord falling_rate = downloading;
  // A rate below zero must reach the launcher as 0.
  falling_rate.rate = -3.5;

  // Starts from `installed`, not `downloading`, so checking is false and the byte counts are back
  // at their defaults.
  UpdateRecord downloaded = installed;
  downloaded.available = "1.1.0";
  downloaded.downloaded = Package("1.1.0");
  downloaded.pct = 100;

  // The available version stays set, yet the launcher must show the error, because no check is
  // running.
  UpdateRecord failed = installed;
  failed.available = "1.1.0";
  failed.error = "feed: no releases";

  UpdateRecord downloaded_and_failed = downloaded;  // an earlier download, then a failed check
  downloaded_and_failed.error = "feed: no releases";

  UpdateRecord not_installed_with_leftovers;  // nothing but "installed" decides the launcher
  not_installed_with_leftovers.error = "x";

  // Whole dumped strings are compared, so a changed member order fails as surely as a changed
  // value.
  const Case cases[] = {
      {"not installed", {},
       R"({"installed":false,"current":"","available":null,"downloaded":null,"checking":false,"error":null,"pct":0})",
       R"({"state":"ready"})"},
      {"installed, idle", installed,
       R"({"installed":true,"current":"1.0.0","available":null,"downloaded":null,"checking":false,"error":null,"pct":0})",
       R"({"state":"ready"})"},
      {"checking", checking,
       R"({"installed":true,"current":"1.0.0","available":null,"downloaded":null,"checking":true,"error":null,"pct":0})",
       R"({"state":"checking"})"},
      {"downloading", downloading,
       R"({"installed":true,"current":"1.0.0","available":"1.1.0","downloaded":null,"checking":true,"error":null,"pct":25})",
       R"({"state":"downloading","version":"1.1.0","got":2500,"total":10000,"rate":1234,"pct":25})"},
      {"downloading, negative rate", falling_rate, nullptr,
       R"({"state":"downloading","version":"1.1.0","got":2500,"total":10000,"rate":0,"pct":25})"},
      {"downloaded", downloaded,
       R"({"installed":true,"current":"1.0.0","available":"1.1.0","downloaded":"1.1.0","checking":false,"error":null,"pct":100})",
       R"({"state":"installing","version":"1.1.0"})"},
      {"failed", failed,
       R"({"installed":true,"current":"1.0.0","available":"1.1.0","downloaded":null,"checking":false,"error":"feed: no releases","pct":0})",
       R"({"state":"error","error":"feed: no releases"})"},
      {"downloaded before a failed check", downloaded_and_failed, nullptr,
       R"({"state":"installing","version":"1.1.0"})"},
      {"not installed, whatever else is set", not_installed_with_leftovers, nullptr,
       R"({"state":"ready"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UpdateState state;
    *state.Lock() = c.record;
    if (c.json != nullptr) {
      EXPECT_EQ(update_state_json(state).dump(), c.json);
    }
    EXPECT_EQ(launcher_update_message(state).dump(), c.launcher);
  }
}

// Without a package nothing closes and the flag stays clear; with one, the calling thread's
// windows are asked to close, and only on their own thread.
TEST(UpdateStateTest, RestartClosesTheLoopsWindowsOnlyWithADownloadedPackage) {
  auto loop = zplatform::window::FakeEventLoop::Create().value();
  zplatform::window::WindowDesc desc;
  desc.client_size = {640, 480};
  auto window = loop->CreateWindow(desc).value();
  // The cast relies on the fake loop creating FakeWindow objects; it gives access to the count of
  // close requests.
  auto& fake = static_cast<zplatform::window::FakeWindow&>(*window);
  UpdateState state;
  state.Lock()->installed = true;

  EXPECT_FALSE(update_restart(state));
  // The flag is process-wide and is not reset here, so this holds only if nothing earlier in the
  // process has set it.
  EXPECT_FALSE(UpdateRestartRequested());
  EXPECT_EQ(fake.close_requests(), 0);

  state.Lock()->downloaded = Package("1.1.0");
  bool from_other_thread = false;
  // join() ends the thread before the result is read, so the plain bool captured by reference
  // needs no lock.
  std::jthread([&] { from_other_thread = update_restart(state); }).join();
  EXPECT_TRUE(from_other_thread);
  EXPECT_EQ(fake.close_requests(), 0) << "another thread closes none of the loop's windows";

  EXPECT_TRUE(update_restart(state));
  // Does not tell which of the two successful calls set the flag; the close count below belongs to
  // this thread's call alone.
  EXPECT_TRUE(UpdateRestartRequested());
  EXPECT_EQ(fake.close_requests(), 1);
  auto event = loop->PollEvent();
  // Both assertions stop the test before an empty optional is dereferenced or std::get throws on
  // another event type.
  ASSERT_TRUE(event.has_value());
  ASSERT_TRUE(std::holds_alternative<zplatform::window::CloseRequested>(*event));
  EXPECT_EQ(std::get<zplatform::window::CloseRequested>(*event).window, window->id());
}

TEST(UpdateStateTest, RecheckRefusesWhileRunningOrDownloadedAndClearsTheErrorFirst) {
  UpdateState state;
  int starts = 0;
  std::vector<std::optional<std::string>> errors_at_start;
  // Copies the error at the moment the check starts, which tells an error cleared beforehand from
  // one cleared afterwards.
  const auto start = [&] {
    ++starts;
    // Runs outside the lock: reading the state here must not block.
    errors_at_start.push_back(state.Lock()->error);
  };

  state.Lock()->checking = true;
  EXPECT_FALSE(update_recheck(state, start));
  // Cleared before a package is set, so each refusal has a single cause.
  state.Lock()->checking = false;
  state.Lock()->downloaded = Package("1.1.0");
  EXPECT_FALSE(update_recheck(state, start));
  EXPECT_EQ(starts, 0);

  state.Lock()->downloaded.reset();
  state.Lock()->error = "feed: no releases";
  EXPECT_TRUE(update_recheck(state, start));
  // Must stop the test on failure, since errors_at_start[0] exists only if the callback ran.
  ASSERT_EQ(starts, 1);
  EXPECT_EQ(errors_at_start[0], std::nullopt);
  EXPECT_EQ(state.Lock()->error, std::nullopt);
  // Not installed, so the start finds nothing: still a recheck that ran.
  EXPECT_TRUE(update_recheck(state, start));
}

}  // namespace
}  // namespace zantrel_host
