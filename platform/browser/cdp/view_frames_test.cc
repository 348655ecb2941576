// Composited frames and forwarded input of a view, in a real headless browser.
#include <gtest/gtest.h>

#include <array>
#include <chrono>

#include "platform/browser/testing/view_test_base.h"

namespace zplatform::browser {
namespace {

class FramesTest : public testing::ViewTest {
 protected:
  static void SetUpTestSuite() { StartBrowser(""); }

  static std::array<uint8_t, 4> Pixel(const Frame& f, uint32_t x, uint32_t y) {
    const size_t at = (static_cast<size_t>(y) * f.width + x) * 4;
    return {f.rgba[at], f.rgba[at + 1], f.rgba[at + 2], f.rgba[at + 3]};
  }
  void Click(double x, double y) {
    for (MouseAction action : {MouseAction::kDown, MouseAction::kUp}) {
      view_->SendMouse(MouseInput{action, MouseButton::kLeft, x, y, 1});
    }
  }
  void Type(const KeyInput& key) {
    KeyInput down = key;
    view_->SendKey(down);
    KeyInput up = key;
    up.down = false;
    view_->SendKey(up);
  }
};

TEST_F(FramesTest, ATransparentPageArrivesAsPremultipliedPixels) {
  Listen(/*with_frames=*/true);
  view_->SetBounds(64, 48, 1.0);
  view_->SetBackground(0, 0, 0, 0);
  ASSERT_TRUE(GoString("<style>html,body{margin:0;background:transparent}</style>"
                       "<div style='width:32px;height:24px;background:rgba(255,255,255,0.5)'></div>"
                       "<div style='width:32px;height:24px;background:rgba(128,64,0,0.5)'></div>")
                  .success);
  ASSERT_TRUE(Run([&] { return !frames_.empty() && frames_.back().width == 64; }));
  const Frame& frame = frames_.back();
  EXPECT_EQ(frame.height, 48u);
  EXPECT_EQ(Pixel(frame, 10, 10), (std::array<uint8_t, 4>{128, 128, 128, 128}));
  EXPECT_EQ(Pixel(frame, 50, 10), (std::array<uint8_t, 4>{0, 0, 0, 0}));
  EXPECT_EQ(Pixel(frame, 10, 30), (std::array<uint8_t, 4>{64, 32, 0, 128}));
}

TEST_F(FramesTest, AStillPageIsHandedOnOnceThoughItsScreencastRestarts) {
  Listen(/*with_frames=*/true);
  view_->SetBounds(64, 48, 1.0);
  view_->SetBackground(0, 0, 0, 0);
  ASSERT_TRUE(GoString("<style>html,body{margin:0;background:transparent}</style>"
                       "<div style='width:32px;height:24px;background:#00ff00'></div>")
                  .success);
  const auto painted = [&] {
    return !frames_.empty() && frames_.back().width == 64 &&
           Pixel(frames_.back(), 10, 10) == std::array<uint8_t, 4>{0, 255, 0, 255};
  };
  ASSERT_TRUE(Run(painted));
  // The screencast restarts once the page has been quiet and sends the same page again, which
  // is no new picture; restarts do not go on for a page that stays still.
  const size_t handed_on = frames_.size();
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
  Run([&] { return std::chrono::steady_clock::now() > until; });
  EXPECT_EQ(frames_.size(), handed_on);

  // Hidden and shown again, the view hands on the page though it did not change.
  view_->SetVisible(false);
  view_->SetVisible(true);
  EXPECT_TRUE(Run([&] { return frames_.size() > handed_on && painted(); }));
}

TEST_F(FramesTest, ClicksAndKeysReachAnInputAndAHiddenViewTakesNone) {
  view_->SetBounds(200, 100, 1.0);
  ASSERT_TRUE(GoString("<style>body{margin:0}</style><input id=i style='width:200px;height:40px'>"
                       "<script>window.focusEvents = [];"
                       "addEventListener('focus', () => focusEvents.push('in'));"
                       "addEventListener('blur', () => focusEvents.push('out'));</script>")
                  .success);
  view_->SetFocus(true);
  Click(20, 20);
  ASSERT_EQ(Wait("document.activeElement.id === 'i' && 'focused'"), "focused");
  Type(KeyInput{true, 65, "a", "KeyA", "a"});
  Type(KeyInput{true, 66, "b", "KeyB", "b"});
  Type(KeyInput{true, 8, "Backspace", "Backspace", ""});
  EXPECT_EQ(Wait("document.getElementById('i').value === 'a' && 'a'"), "a");
  EXPECT_EQ(Eval("document.hasFocus()"), true);

  view_->SetVisible(false);
  Type(KeyInput{true, 67, "c", "KeyC", "c"});
  view_->SetVisible(true);
  Type(KeyInput{true, 68, "d", "KeyD", "d"});
  EXPECT_EQ(Wait("document.getElementById('i').value.length === 2 && document.getElementById('i').value"), "ad");

  // Headless, the document keeps its focus state; focus out blurs what had the focus and tells
  // the page.
  view_->SetFocus(false);
  EXPECT_EQ(Wait("focusEvents.includes('out') && document.activeElement === document.body && 'out'"), "out");
}

TEST_F(FramesTest, TheDocumentHearsOnlyChangesOfItsFocus) {
  view_->SetBounds(200, 100, 1.0);
  ASSERT_TRUE(GoString("<script>window.focusEvents = [];"
                       "addEventListener('focus', () => focusEvents.push('in'));"
                       "addEventListener('blur', () => focusEvents.push('out'));</script>")
                  .success);
  // The game window gaining the focus gives it to a page that has it already: no second event.
  for (bool focused : {true, true, false, false, true, true}) view_->SetFocus(focused);
  EXPECT_EQ(Wait("focusEvents.length >= 3 && focusEvents.join()"), "in,out,in");
  view_->SetFocus(false);
  EXPECT_EQ(Wait("focusEvents.length >= 4 && focusEvents.join()"), "in,out,in,out");

  // A new document has heard nothing yet.
  ASSERT_TRUE(GoString("<script>window.focusEvents = [];"
                       "addEventListener('blur', () => focusEvents.push('out'));</script>")
                  .success);
  view_->SetFocus(false);
  EXPECT_EQ(Wait("focusEvents.length >= 1 && focusEvents.join()"), "out");
}

}  // namespace
}  // namespace zplatform::browser
