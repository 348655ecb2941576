// Each answer of the launcher and what start-up makes of it.
#include "host/src/shell/launch_outcome.h"

#include <gtest/gtest.h>

#include <string>

#include "host/src/product/update_state.h"

namespace zantrel_host {
namespace {

using launcher::Closed;
using launcher::LaunchOutcome;
using launcher::Play;
using launcher::UpdateDownloaded;

// The page address has both a query and a fragment, so the tests can see the launcher's query go
// between them: "?lang=en#top" becomes "?lang=en&login=0&from=launcher#top".
Options ProductOptions() {
  Options options;
  options.product = true;
  options.page_url = "https://play.example.com/game/?lang=en#top";
  options.hud = options.page_url;
  return options;
}

// The fullscreen choice starts at kNone, which a Play never yields, so a value still at kNone
// shows that the call left it alone.
struct Applied {
  AfterLauncher next;
  Options options;
  LauncherFullscreen fullscreen = LauncherFullscreen::kNone;
  std::string err;
};

// Takes the options by value and moves them into the result, so the call changes that copy and
// each test reads what became of it. The first kGame is only a placeholder until the call returns.
// Stderr is captured around the call alone, which lets tests compare the whole text.
Applied Apply(const zb::Result<LaunchOutcome>& outcome, Options options = ProductOptions()) {
  Applied applied{AfterLauncher::kGame, std::move(options)};
  testing::internal::CaptureStderr();
  applied.next = ApplyLaunchOutcome(outcome, applied.options, applied.fullscreen);
  applied.err = testing::internal::GetCapturedStderr();
  return applied;
}

TEST(LaunchOutcomeTest, PlayCarriesTheChoicesIntoTheGame) {
  struct Case {
    const char* what;
    Play play;
    // Empty means the command line gave no safe mode. A given 0 still counts as given: with safe
    // chosen in the launcher, empty becomes 1 but 0 stays 0.
    std::optional<uint8_t> given_safe_mode;
    LauncherFullscreen fullscreen;
    std::optional<uint8_t> safe_mode;
  };
  const Case cases[] = {
      {"fullscreen", {.fullscreen = true, .safe = false}, {}, LauncherFullscreen::kFullscreen, {}},
      {"windowed, safe", {.fullscreen = false, .safe = true}, {}, LauncherFullscreen::kWindowed, 1},
      {"safe, but the command line said 0", {.fullscreen = true, .safe = true}, 0,
       LauncherFullscreen::kFullscreen, 0},
      {"safe, and the command line said 2", {.fullscreen = true, .safe = true}, 2,
       LauncherFullscreen::kFullscreen, 2},
      {"not safe keeps the command line's", {.fullscreen = false, .safe = false}, 2,
       LauncherFullscreen::kWindowed, 2},
  };
  for (const Case& c : cases) {
    Options options = ProductOptions();
    options.safe_mode = c.given_safe_mode;
    const Applied applied = Apply(LaunchOutcome(c.play), std::move(options));
    EXPECT_EQ(applied.next, AfterLauncher::kGame) << c.what;
    EXPECT_EQ(applied.fullscreen, c.fullscreen) << c.what;
    EXPECT_EQ(applied.options.safe_mode, c.safe_mode) << c.what;
    EXPECT_EQ(applied.options.page_url,
              "https://play.example.com/game/?lang=en&login=0&from=launcher#top")
        << c.what;
    // Both addresses started out equal, so equality here shows that the HUD page got the same
    // query as the page.
    EXPECT_EQ(applied.options.hud, applied.options.page_url) << c.what;
    EXPECT_EQ(applied.err, "") << c.what;
  }

  // Without a HUD page only the page address changes.
  Options no_hud = ProductOptions();
  // With no query to extend, the launcher's part must open one with "?" instead of joining with
  // "&".
  no_hud.page_url = "http://127.0.0.1:8080/";
  no_hud.hud.reset();
  const Applied applied = Apply(LaunchOutcome(Play{}), std::move(no_hud));
  EXPECT_EQ(applied.options.page_url, "http://127.0.0.1:8080/?login=0&from=launcher");
  EXPECT_FALSE(applied.options.hud);
}

TEST(LaunchOutcomeTest, ClosedExitsAndAnUpdateAsksForTheRestartFirst) {
  const Applied closed = Apply(LaunchOutcome(Closed{}));
  EXPECT_EQ(closed.next, AfterLauncher::kExit);
  // The close has to run before the update below, which raises this same flag; in the other order
  // the check would find it already set.
  EXPECT_FALSE(UpdateRestartRequested());
  EXPECT_EQ(closed.options.page_url, ProductOptions().page_url);
  EXPECT_EQ(closed.fullscreen, LauncherFullscreen::kNone);

  const Applied update = Apply(LaunchOutcome(UpdateDownloaded{}));
  EXPECT_EQ(update.next, AfterLauncher::kExit);
  EXPECT_TRUE(UpdateRestartRequested());
  EXPECT_EQ(update.err, "");
}

TEST(LaunchOutcomeTest, AnErrorGoesStraightToTheGameAsIfNoLauncherWereWanted) {
  const Applied applied =
      Apply(zb::MakeError(zb::ErrorKind::kInternal, "panic"));
  EXPECT_EQ(applied.next, AfterLauncher::kGame);
  // The error's message stands inside the line, and the comparison is exact, so any further output
  // on stderr would fail the test too.
  EXPECT_EQ(applied.err, "[host] launcher: panic -- straight to the game\n");
  EXPECT_EQ(applied.options.page_url, ProductOptions().page_url);
  EXPECT_EQ(applied.options.safe_mode, std::nullopt);
  EXPECT_EQ(applied.fullscreen, LauncherFullscreen::kNone);
}

}  // namespace
}  // namespace zantrel_host
