// Window modes: the placement arithmetic as a table, and the mode switches over the fake window
// kind (monitors, display modes and window state set by the test).
#include "host/src/window/window_mode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/src/window/pump_fakes.h"
#include "host/src/window/window_messages.h"

namespace zantrel_host {
namespace {

namespace zw = zplatform::window;
using testing::AppFixture;
using testing::StderrLines;

// One row of the placement table: the arguments of PlaceClientArea in its own order, then the
// position and client size it must return.
struct PlacementCase {
  const char* name;
  zw::Rect work;
  // None stands for a window whose position is unknown, which must end up centred.
  std::optional<zw::Point> position;
  // outer less client is the frame the function works with; wanted is the size asked for.
  zw::Size outer, client, wanted;
  zw::Point want_position;
  zw::Size want_client;
};

// Every row runs through the same two checks, so a new rule needs only a new row.
TEST(PlaceClientAreaTest, ClipsToWorkAreaAndKeepsOrCentresThePosition) {
  const zw::Rect work{0, 0, 1920, 1040};
  const zw::Size outer{816, 639};  // a 16 x 39 frame around 800 x 600
  const zw::Size client{800, 600};
  // Centred rows: the outer size is 816 x 639, so x = (1920 - 816) / 2 = 552 and y = (1040 - 639)
  // / 2 = 200, the half dropped. In "off above" the bottom edge is at -639 + 639 = 0, which
  // touches the area without overlapping it, so it counts as off. In "tiny work area" the minimum
  // client 320 x 200 has an outer size of 336 x 239, giving (300 - 336) / 2 = -18 and (150 - 239)
  // / 2 = -44.
  const PlacementCase cases[] = {
      // The work area less the frame bounds the client: 1920 - 16, 1040 - 39.
      {"too large", work, zw::Point{100, 100}, outer, client, {5000, 5000}, {0, 0}, {1904, 1001}},
      {"below the minimum",
       work,
       zw::Point{100, 100},
       outer,
       client,
       {100, 100},
       {100, 100},
       {320, 200}},
      {"kept inside on the right",
       work,
       zw::Point{1800, 900},
       outer,
       client,
       {800, 600},
       {1920 - 816, 1040 - 639},
       {800, 600}},
      {"entirely off the work area is centred",
       work,
       zw::Point{3000, 100},
       outer,
       client,
       {800, 600},
       {552, 200},
       {800, 600}},
      {"off above is centred",
       work,
       zw::Point{100, -639},
       outer,
       client,
       {800, 600},
       {552, 200},
       {800, 600}},
      {"unknown position is centred",
       work,
       std::nullopt,
       outer,
       client,
       {800, 600},
       {552, 200},
       {800, 600}},
      {"a second monitor's work area",
       {1920, 0, 1280, 1024},
       zw::Point{1900, 10},
       outer,
       client,
       {800, 600},
       {1920, 10},
       {800, 600}},
      // Centring halves truncate toward zero, also when the window is larger than the area.
      {"tiny work area",
       {0, 0, 300, 150},
       std::nullopt,
       outer,
       client,
       {100, 100},
       {-18, -44},
       {320, 200}},
      // An outer size smaller than the client (a frame the system reports wrongly) is no frame.
      {"no frame", work, zw::Point{0, 0}, {700, 500}, client, {5000, 5000}, {0, 0}, {1920, 1040}},
  };
  for (const auto& c : cases) {
    const ClientPlacement placed = PlaceClientArea(c.work, c.position, c.outer, c.client, c.wanted);
    // The row's name is printed on a failure, since the line number is the same for all rows.
    EXPECT_EQ(placed.position, c.want_position) << c.name;
    EXPECT_EQ(placed.client, c.want_client) << c.name;
  }
}

// Each dimension is clamped by itself to 1 through 32768.
TEST(ClampRequestedSizeTest, NeverZeroNeverBeyond32768) {
  EXPECT_EQ(ClampRequestedSize(0, 0), (zw::Size{1, 1}));
  EXPECT_EQ(ClampRequestedSize(1600, 900), (zw::Size{1600, 900}));
  // The first value is the largest a uint32_t holds; both lie above the limit and come down to it.
  EXPECT_EQ(ClampRequestedSize(4294967295u, 40000), (zw::Size{32768, 32768}));
}

// Runs the real ApplyWindowMode on an app with a fake window. What the pump would record, such as
// having been in front, the tests set by hand through st().
class WindowModeTest : public AppFixture {
 protected:
  // The client size is always 1280 x 720, whatever the options say, because the tests expect that
  // size back as the remembered windowed geometry.
  zw::FakeWindow& Start(Options options = {}) {
    options.width = 1280;
    options.height = 720;
    MakeApp(std::move(options));
    zw::FakeWindow& window = OpenWindow();
    // With this frame the largest client on a 1920 x 1080 work area is 1904 x 1041.
    window.set_frame({16, 39});
    // The layer collects the window-state messages that the tests count and compare.
    AddLayer();
    return window;
  }

  // Returns what the switch wrote to stderr, so a test can pin both the lines and their order; an
  // empty result means a silent switch.
  std::vector<std::string> Apply(WindowMode mode, std::optional<zw::Size> size = std::nullopt,
                                 bool resume = false) {
    return StderrLines([&] { ApplyWindowMode(*app_, mode, size, resume); });
  }

  WindowModeState& st() { return app_->window_modes; }
};

TEST_F(WindowModeTest, BorderlessRemembersTheWindowedGeometryAndAltEnterRestoresIt) {
  zw::FakeWindow& window = Start();
  st().has_been_in_front = true;
  // Maximised first, so that the switch has to record the flag, undo it for borderless and bring
  // it back on return.
  window.SetMaximized(true);
  EXPECT_EQ(Apply(WindowMode::kBorderless), std::vector<std::string>{"[host] window borderless"});
  EXPECT_EQ(window.fullscreen().kind, zw::FullscreenKind::kBorderless);
  EXPECT_EQ(st().window_mode, WindowMode::kBorderless);
  EXPECT_EQ(st().fullscreen_mode, WindowMode::kBorderless);
  EXPECT_TRUE(st().was_maximized);
  EXPECT_FALSE(window.IsMaximized());
  EXPECT_EQ(st().windowed_position, (zw::Point{100, 100}));
  // The client size, without the 16 x 39 frame; an outer size kept here would make the window grow
  // with each round trip.
  EXPECT_EQ(st().windowed_size, (zw::Size{1280, 720}));

  // Back without a size: the old geometry, maximised again.
  EXPECT_EQ(Apply(WindowMode::kWindowed), std::vector<std::string>{"[host] window windowed"});
  EXPECT_EQ(window.fullscreen().kind, zw::FullscreenKind::kNone);
  EXPECT_EQ(window.ClientSize(), (zw::Size{1280, 720}));
  EXPECT_TRUE(window.IsMaximized());

  // Every switch tells the page.
  ASSERT_EQ(layer_->posts.size(), 2u);
  // Comparing the dumped text pins the order of the members as well as their values.
  EXPECT_EQ(
      layer_->posts[0].dump(),
      R"({"t":"win","mode":"borderless","monitor":{"w":1920,"h":1080},"modes":[[1920,1080]]})");
  EXPECT_EQ(layer_->posts[1]["mode"], "windowed");
}

// A size given with the request wins over the remembered geometry, the maximised state included.
TEST_F(WindowModeTest, ReturningWithASizePlacesTheClientAndDoesNotMaximise) {
  zw::FakeWindow& window = Start();
  st().has_been_in_front = true;
  window.SetMaximized(true);
  Apply(WindowMode::kBorderless);
  // 5000 x 5000 is clipped to 1920 - 16 by 1080 - 39. The outer window then fills the monitor, so
  // its old corner at 100,100 is pulled to 0,0.
  const auto lines = Apply(WindowMode::kWindowed, zw::Size{5000, 5000});
  EXPECT_EQ(lines, (std::vector<std::string>{"[host] window client 1904x1041 at 0,0",
                                             "[host] window windowed"}));
  EXPECT_FALSE(window.IsMaximized());
  EXPECT_FALSE(st().was_maximized);
  EXPECT_EQ(window.ClientSize(), (zw::Size{1904, 1041}));
  // The size remembered is the clipped one that was applied, not the one asked for.
  EXPECT_EQ(st().windowed_size, (zw::Size{1904, 1041}));
}

TEST_F(WindowModeTest, ExclusivePicksTheFastestThenDeepestModeAndFallsBackToTheDesktopSize) {
  zw::FakeWindow& window = Start();
  // Without this an exclusive request would only be noted as pending and the window would go
  // borderless.
  st().has_been_in_front = true;
  const zw::Rect bounds{0, 0, 1920, 1080};
  // Each mode is width, height, refresh rate and bits per pixel. The best one of 1920 x 1080 is
  // neither first nor last in the list, so a choice by position would fail: 144000 beats 59940 and
  // 120000, then 32 bits beat 16.
  loop_->fake_screens().Set({zw::MonitorInfo{0, "DP-1", bounds, bounds, true}},
                            {{{1280, 720, 60000, 32},
                              {1920, 1080, 59940, 32},
                              {1920, 1080, 144000, 16},
                              {1920, 1080, 144000, 32},
                              {1920, 1080, 120000, 32}}});
  EXPECT_EQ(Apply(WindowMode::kExclusive, zw::Size{1280, 720}),
            std::vector<std::string>{"[host] window exclusive 1280x720"});
  EXPECT_EQ(window.fullscreen().mode, (zw::DisplayMode{1280, 720, 60000, 32}));

  // 1600 x 900 is not offered: the desktop size, at the best refresh and depth.
  EXPECT_EQ(Apply(WindowMode::kExclusive, zw::Size{1600, 900}),
            std::vector<std::string>{"[host] window exclusive 1920x1080"});
  EXPECT_EQ(window.fullscreen().mode, (zw::DisplayMode{1920, 1080, 144000, 32}));
  // The state takes over the size that was applied, not the 1600 x 900 asked for.
  EXPECT_EQ(st().exclusive_mode, (zw::Size{1920, 1080}));
  EXPECT_EQ(st().fullscreen_mode, WindowMode::kExclusive);
}

TEST_F(WindowModeTest, ExclusiveWithoutAnyFittingModeIsBorderless) {
  zw::FakeWindow& window = Start();
  st().has_been_in_front = true;
  const zw::Rect bounds{0, 0, 1920, 1080};
  // Xvfb's case: one mode, and not the desktop's size.
  loop_->fake_screens().Set({zw::MonitorInfo{0, "screen", bounds, bounds, true}},
                            {{{1024, 768, 0, 24}}});
  // Neither the size asked for nor the desktop's 1920 x 1080 is in the list, so both tries fail.
  // The line names the size that was asked for.
  EXPECT_EQ(Apply(WindowMode::kExclusive, zw::Size{1280, 720}),
            (std::vector<std::string>{"[host] no exclusive display mode 1280x720: borderless",
                                      "[host] window borderless"}));
  EXPECT_EQ(window.fullscreen().kind, zw::FullscreenKind::kBorderless);
  EXPECT_EQ(st().window_mode, WindowMode::kBorderless);
  // The fallback also becomes the mode Alt+Enter returns to.
  EXPECT_EQ(st().fullscreen_mode, WindowMode::kBorderless);

  // A monitor without a name cannot be switched either.
  loop_->fake_screens().Set({zw::MonitorInfo{0, "", bounds, bounds, true}},
                            {{{1920, 1080, 60000, 32}}});
  // The call gives no size, hence "(none)" in the line. The mode list does hold the desktop size
  // here, so only the empty name can be the reason for the fallback.
  EXPECT_EQ(Apply(WindowMode::kExclusive).front(),
            "[host] no exclusive display mode (none): borderless");
}

TEST_F(WindowModeTest, ExclusiveBeforeTheFirstTimeInFrontWaitsBorderless) {
  // has_been_in_front is left at its default, false, which is what this test is about.
  zw::FakeWindow& window = Start();
  EXPECT_EQ(Apply(WindowMode::kExclusive, zw::Size{1920, 1080}),
            std::vector<std::string>{"[host] window borderless"});
  EXPECT_EQ(window.fullscreen().kind, zw::FullscreenKind::kBorderless);
  EXPECT_TRUE(st().exclusive_pending);
  // The size is kept for the moment the pending switch is carried out.
  EXPECT_EQ(st().exclusive_mode, (zw::Size{1920, 1080}));
  // Alt+Enter from windowed later returns to exclusive, not to the stand-in.
  EXPECT_EQ(st().fullscreen_mode, WindowMode::kExclusive);
}

TEST_F(WindowModeTest, EverySwitchSavesTheWindowSectionAPendingExclusiveAsExclusive) {
  testing::HostFileProduct saved("mode");
  Start();
  // Set before the first switch, because without a product record nothing is saved.
  app_->product = &saved.product();
  Apply(WindowMode::kExclusive, zw::Size{1920, 1080});
  ASSERT_TRUE(st().exclusive_pending);
  // Leaving windowed remembered where the window was.
  EXPECT_EQ(saved.Read().content.dump(),
            R"({"foo":1,"window":{"mode":"exclusive","fullscreen":true,"vm":[1920,1080],)"
            R"("x":100,"y":100,"w":1280,"h":720}})");

  // Going back to windowed must keep the saved exclusive size, so that a later exclusive switch
  // can still use it.
  Apply(WindowMode::kWindowed);
  ASSERT_TRUE(st().windowed_position && st().windowed_size);
  const auto prefs = ParseWindowPrefs(saved.Read());
  ASSERT_TRUE(prefs);
  EXPECT_EQ(prefs->mode, SavedWindowMode::kWindowed);
  EXPECT_EQ(prefs->exclusive_mode, (WindowPrefs::Size{1920, 1080}));
  EXPECT_EQ(prefs->position,
            (WindowPrefs::Position{st().windowed_position->x, st().windowed_position->y}));
  EXPECT_EQ(prefs->size,
            (WindowPrefs::Size{st().windowed_size->width, st().windowed_size->height}));
}

// During a suspension a request changes the state and tells the page, but leaves the real window
// alone.
TEST_F(WindowModeTest, WhileSuspendedOnlyTheModeIsRecorded) {
  zw::FakeWindow& window = Start();
  st().has_been_in_front = true;
  Apply(WindowMode::kExclusive);
  // Set by hand in place of the pump, which suspends exclusive when the window leaves the front.
  st().exclusive_suspended = true;
  // Both counts are taken after the first switch, so the checks below see only what happens while
  // suspended.
  const size_t switches = window.fullscreen_history().size();
  const size_t posts = layer_->posts.size();
  EXPECT_TRUE(Apply(WindowMode::kWindowed).empty());
  EXPECT_EQ(st().window_mode, WindowMode::kWindowed);
  EXPECT_EQ(window.fullscreen_history().size(), switches);
  EXPECT_EQ(layer_->posts.size(), posts + 1);

  // The size is recorded as well, for the time the mode is resumed.
  Apply(WindowMode::kExclusive, zw::Size{1280, 720});
  EXPECT_EQ(st().window_mode, WindowMode::kExclusive);
  EXPECT_EQ(st().exclusive_mode, (zw::Size{1280, 720}));
  EXPECT_EQ(window.fullscreen_history().size(), switches);
}

TEST_F(WindowModeTest, ABackgroundRunIgnoresEveryRequestButStillReports) {
  Options options;
  options.background = true;
  zw::FakeWindow& window = Start(std::move(options));
  // Windowed is ignored too, although the window is already in that mode: the background check
  // does not depend on the mode asked for.
  for (WindowMode mode : {WindowMode::kBorderless, WindowMode::kExclusive, WindowMode::kWindowed}) {
    EXPECT_EQ(Apply(mode),
              std::vector<std::string>{window_msg::ModeIgnoredInBackground(WindowModeName(mode))});
  }
  EXPECT_TRUE(window.fullscreen_history().empty());
  EXPECT_EQ(st().window_mode, WindowMode::kWindowed);
  // One report for each ignored request, so a page that asked still learns the mode in force.
  EXPECT_EQ(layer_->posts.size(), 3u);
}

TEST_F(WindowModeTest, AWindowOnNoMonitorSkipsThePlacementButCompletesTheSwitch) {
  zw::FakeWindow& window = Start();
  // Without a monitor there is no work area to place the client in, so the "window client" line is
  // missing below.
  window.set_monitor(std::nullopt);
  EXPECT_EQ(Apply(WindowMode::kWindowed, zw::Size{640, 480}),
            std::vector<std::string>{"[host] window windowed"});
  EXPECT_EQ(layer_->posts.size(), 1u);
}

TEST_F(WindowModeTest, AnUnreadablePositionUsesTheLastKnownOneAndSaysSoOnce) {
  zw::FakeWindow& window = Start();
  // Differs from the fake window's own 100,100, so the logged position shows which of the two was
  // used.
  st().windowed_position = zw::Point{40, 50};
  window.set_position_readable(false);
  auto lines = Apply(WindowMode::kWindowed, zw::Size{640, 480});
  EXPECT_EQ(lines, (std::vector<std::string>{std::string(window_msg::kGeometryQueryFailed),
                                             "[host] window client 640x480 at 40,50",
                                             "[host] window windowed"}));
  // The same switch again gives the placement and mode lines only; the failure was reported by the
  // first call.
  lines = Apply(WindowMode::kWindowed, zw::Size{640, 480});
  EXPECT_EQ(lines.size(), 2u);
}

TEST_F(WindowModeTest, WithoutMonitorsTheLastOneSeenServesAndTheFailureIsLoggedOnce) {
  Start();
  // This call has to come before the list is emptied: it is what fills last_monitor.
  EXPECT_EQ(GameMonitor(*app_).name, "fake-0");
  loop_->fake_screens().Set({}, {});
  std::string name;
  auto lines = StderrLines([&] { name = GameMonitor(*app_).name; });
  EXPECT_EQ(name, "fake-0");
  EXPECT_EQ(lines, std::vector<std::string>{std::string(window_msg::kMonitorQueryFailed)});
  lines = StderrLines([&] { GameMonitor(*app_); });
  EXPECT_TRUE(lines.empty());
}

TEST_F(WindowModeTest, TheMonitorSizeInExclusiveIsTheOneMeasuredBefore) {
  zw::FakeWindow& window = Start();
  st().has_been_in_front = true;
  const zw::Rect bounds{0, 0, 1920, 1080};
  loop_->fake_screens().Set({zw::MonitorInfo{0, "DP-1", bounds, bounds, true}},
                            {{{1920, 1080, 60000, 32}, {1280, 720, 60000, 32}}});
  Apply(WindowMode::kExclusive, zw::Size{1280, 720});
  // In exclusive the monitor reports the changed mode.
  const zw::Rect changed{0, 0, 1280, 720};
  // The test changes the monitor by hand to what a real one would report after the switch.
  loop_->fake_screens().Set({zw::MonitorInfo{0, "DP-1", changed, changed, true}},
                            {{{1920, 1080, 60000, 32}, {1280, 720, 60000, 32}}});
  // The remembered size is used in exclusive fullscreen only, so the check below would mean
  // nothing in another mode.
  ASSERT_EQ(window.FullscreenState(), zw::FullscreenKind::kExclusive);
  EXPECT_EQ(MonitorSize(*app_, GameMonitor(*app_)), (zw::Size{1920, 1080}));
}

// Both fullscreen kinds go through the same call, and only exclusive may be taken out by it.
TEST_F(WindowModeTest, LeavingExclusiveKeepsBorderlessAlone) {
  zw::FakeWindow& window = Start();
  st().has_been_in_front = true;
  Apply(WindowMode::kBorderless);
  LeaveExclusiveFullscreen(*app_);
  EXPECT_EQ(window.FullscreenState(), zw::FullscreenKind::kBorderless);
  Apply(WindowMode::kExclusive);
  LeaveExclusiveFullscreen(*app_);
  EXPECT_EQ(window.FullscreenState(), zw::FullscreenKind::kNone);
}

}  // namespace
}  // namespace zantrel_host
