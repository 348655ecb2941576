#include "launcher/src/window/launcher_geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace launcher {
namespace {

namespace zw = zplatform::window;

struct PlaceCase {
  zw::Rect work_area;
  double dpi;
  zw::Rect expected;
};

TEST(LauncherGeometryTest, SizeAndPlaceFollowDpiAndWorkArea) {
  const PlaceCase cases[] = {
      // Unscaled, with room to spare.
      {{0, 0, 1920, 1040}, 96, {320, 160, 1280, 720}},
      // 150 %: the DPI scale wins.
      {{0, 0, 2560, 1400}, 144, {320, 160, 1920, 1080}},
      // The height limits: 0.9 x 728 / 720 = 0.91.
      {{0, 0, 1366, 728}, 96, {100, 36, 1165, 655}},
      // Smaller than the smallest work area counts as 320 x 200.
      {{0, 0, 300, 150}, 96, {16, 19, 288, 162}},
      // The work area's own corner is kept (a panel on the left and top).
      {{64, 32, 1920, 1040}, 96, {384, 192, 1280, 720}},
  };
  for (const PlaceCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.work_area.width << "x" << c.work_area.height << " @"
                                    << c.dpi);
    EXPECT_EQ(PlaceLauncherWindow(c.work_area, c.dpi), c.expected);
  }
}

TEST(LauncherGeometryTest, NotANumberDpiGivesAnEmptyWindowNotAFault) {
  const zw::Rect placed = PlaceLauncherWindow({0, 0, 1920, 1040}, std::nan(""));
  EXPECT_EQ(placed.width, 0u);
  EXPECT_EQ(placed.height, 0u);
}

std::vector<zw::MonitorInfo> PrimaryAndLeftMonitor() {
  zw::MonitorInfo primary;
  primary.id = 0;
  primary.primary = true;
  primary.bounds = {0, 0, 1920, 1080};
  primary.work_area = {0, 0, 1920, 1040};
  zw::MonitorInfo left;
  left.id = 1;
  left.bounds = {-2560, 0, 2560, 1440};
  left.work_area = {-2560, 0, 2560, 1400};
  left.scale = 1.5;
  return {primary, left};
}

TEST(LauncherGeometryTest, TheMonitorUnderTheCursorIsChosenEvenLeftOfThePrimary) {
  const auto monitors = PrimaryAndLeftMonitor();
  struct Case {
    zw::Point cursor;
    zw::MonitorId expected;
  } cases[] = {
      {{100, 100}, 0},
      {{-100, 500}, 1},
      {{-2560, 0}, 1},
      {{0, 0}, 0},
      // Off every monitor: the nearest one.
      {{-3000, 200}, 1},
      {{2500, 2000}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.cursor.x << "," << c.cursor.y);
    const auto monitor = MonitorUnderCursor(monitors, c.cursor);
    ASSERT_TRUE(monitor.has_value());
    EXPECT_EQ(monitor->id, c.expected);
  }
  EXPECT_FALSE(MonitorUnderCursor({}, {0, 0}).has_value());

  // Centred on the left monitor's work area at its DPI.
  const auto left = MonitorUnderCursor(monitors, {-100, 500});
  EXPECT_EQ(PlaceLauncherWindow(left->work_area, kBaseDpi * left->scale),
            (zw::Rect{-2240, 160, 1920, 1080}));
}

}  // namespace
}  // namespace launcher
