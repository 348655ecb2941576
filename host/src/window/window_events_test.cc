// Window events: key names, the event objects the script receives, the mouse routing between
// the game and the page layer, the pointer lock, resize, redraw and close.
#include "host/src/window/window_events.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "host/src/window/input_keys.h"
#include "host/src/window/pump.h"
#include "host/src/window/pump_fakes.h"
#include "host/src/window/window_messages.h"

namespace zantrel_host {
namespace {

namespace zw = zplatform::window;
using Json = nlohmann::ordered_json;
using testing::AppFixture;
using testing::MouseCall;
using testing::ScopedEnv;
using testing::StderrLines;

// HID usages and keycodes (characters, or the usage with bit 30 for keys without one).
constexpr int32_t kNamed = 1 << 30;
constexpr int32_t kUsageA = 4, kUsage1 = 30, kUsageEnter = 40, kUsageEscape = 41;
constexpr int32_t kUsageF1 = 58, kUsageLeft = 80, kUsageKpEnter = 88, kUsageShiftL = 225;
constexpr int32_t kUsageSuperL = 227, kUsageSuperR = 231;

// The code is looked up from the usage alone, while the key value is the typed text when there is
// some and otherwise comes from the keycode. Usage 4 therefore stays KeyA in each of its rows,
// while its key reads "a", "A" or "q".
TEST(InputKeysTest, CodeAndKeyNames) {
  struct Case {
    int32_t usage, keycode;
    const char* text;
    const char* code;
    const char* key;
  } cases[] = {
      {kUsageA, 'a', "a", "KeyA", "a"},
      {kUsageA, 'a', "A", "KeyA", "A"},  // Shift+A types its capital
      {kUsageA, 'a', "", "KeyA", "a"},   // Ctrl+A types nothing: the layout's character
      {kUsageA, 'q', "q", "KeyA", "q"},  // another layout: the physical key keeps its code
      {kUsage1, '1', "!", "Digit1", "!"},
      {kUsageEnter, '\r', "", "Enter", "Enter"},
      {kUsageKpEnter, kNamed | kUsageKpEnter, "", "NumpadEnter", "Enter"},
      {kUsageEscape, 27, "", "Escape", "Escape"},
      {kUsageF1, kNamed | kUsageF1, "", "F1", "F1"},
      {kUsageLeft, kNamed | kUsageLeft, "", "ArrowLeft", "ArrowLeft"},
      {kUsageShiftL, kNamed | kUsageShiftL, "", "ShiftLeft", "Shift"},
      {kUsageSuperL, kNamed | kUsageSuperL, "", "SuperLeft", "Super"},
      {kUsageSuperR, kNamed | kUsageSuperR, "", "SuperRight", "Super"},
      {44, ' ', " ", "Space", " "},
      {0, 0, "", "Unidentified", "Unidentified"},  // no known physical key, no character
      {47, 0, "", "BracketLeft", "Unidentified"},  // a dead key types nothing and has no char
      {1000, kNamed | 1000, "", "Unidentified", "Unidentified"},
      {52, 0xE4, "", "Quote", "\xC3\xA4"},  // a layout's non-ASCII character, as UTF-8
  };
  for (const auto& c : cases) {
    EXPECT_EQ(KeyCodeName(c.usage), c.code) << c.usage;
    // Several rows share a usage, so the failure message adds the text to tell them apart.
    EXPECT_EQ(KeyValue(c.keycode, c.text), c.key) << c.usage << " " << c.text;
  }
}

// Checking both ends of a run catches an offset that is wrong by one. The digits need a third row
// because 0 comes last on the keyboard: usages 30 to 38 give 0x31 to 0x39, but 39 goes back to
// 0x30. The keypad does the same with 89, 97 and 98.
TEST(InputKeysTest, WindowsVirtualKeysFollowThePhysicalKey) {
  // The ends of every run and the keys a text field acts on without text.
  const std::pair<int32_t, int32_t> cases[] = {
      {kUsageA, 0x41},  {29, 0x5A},       {kUsage1, 0x31},     {38, 0x39},   {39, 0x30},
      {kUsageF1, 0x70}, {69, 0x7B},       {104, 0x7C},         {115, 0x87},  {89, 0x61},
      {97, 0x69},       {98, 0x60},       {kUsageEnter, 0x0D}, {kUsageKpEnter, 0x0D},
      {42, 0x08},       {76, 0x2E},       {kUsageLeft, 0x25},  {82, 0x26},   {43, 0x09},
      {kUsageShiftL, 0x10}, {229, 0x10},  {224, 0x11},         {230, 0x12},  {kUsageSuperL, 0x5B},
      {kUsageSuperR, 0x5C}, {45, 0xBD},   {53, 0xC0},          {100, 0xE2},
      // Usages without a code, around the runs too.
      {0, 0},           {3, 0},           {102, 0},            {116, 0},     {1000, 0},
  };
  for (const auto& [usage, virtual_key] : cases) {
    EXPECT_EQ(WindowsVirtualKey(usage), virtual_key) << usage;
  }
}

// The checks look at the stored type and not at the printed text, because the JSON library also
// prints a non-finite number as null and the text could not tell the two apart.
TEST(FloatJsonTest, NonFiniteNumbersBecomeNull) {
  EXPECT_EQ(FloatJson(2.5), Json(2.5));
  EXPECT_TRUE(FloatJson(std::nan("")).is_null());
  EXPECT_TRUE(FloatJson(std::numeric_limits<double>::infinity()).is_null());
}

// Feeds hand-built events straight into DispatchAppEvent, then looks at what reached the script's
// queue, the fake layer or the fields of the App. The handler runs to its end inside Send, so
// results can be checked on the next line.
class WindowEventsTest : public AppFixture {
 protected:
  // The base set-up has to come first, and window_ has to be set before a test calls id(). The
  // handler drops window events whose id is not that of the App's window, so a wrong id would make
  // a test see nothing at all.
  void SetUp() override {
    AppFixture::SetUp();
    MakeApp();
    window_ = &OpenWindow();
    RunAsScript();
  }

  void Send(zw::Event event) { DispatchAppEvent(*app_, event); }
  zw::WindowId id() const { return window_->id(); }

  // Button and wheel events carry no position of their own. The handler reuses the last one stored
  // here, so a test moves the cursor first to choose where a press lands.
  void Move(double x, double y) { Send(zw::CursorMoved{id(), x, y}); }
  void Button(zw::MouseButton button, bool pressed) { Send(zw::MouseInput{id(), button, pressed}); }
  // `usage` fills the event's scancode, which is the handler's index for remembered routes and
  // texts, so a press and its release must pass the same one. `mods` is the state after the event:
  // letting go of Alt itself passes 0.
  void KeyEvent(bool pressed, int32_t usage, int32_t keycode, std::string text = {},
                uint16_t mods = 0, bool repeat = false) {
    Send(zw::Key{id(), pressed, repeat, usage, keycode, mods, std::move(text)});
  }

  // The queued event objects, taken out as the drain does.
  std::vector<Json> Take() {
    // The queue is copied and then emptied, so a second call in the same test returns only what
    // was queued since the first.
    std::vector<Json> out(app_->shared->events.begin(), app_->shared->events.end());
    app_->shared->events.clear();
    return out;
  }

  // Not owned here; null until SetUp has opened the window.
  zw::FakeWindow* window_ = nullptr;
};

// The mask has one bit per button index: left is bit 0 and right is bit 2, so holding both gives 1
// + 4 = 5 and letting go of left leaves 4. The wheel turns lines into units and flips the sign: -1
// line is -120 units and a deltaY of 120, and 2 lines give -240.
TEST_F(WindowEventsTest, MouseEventObjectsCarryPositionButtonAndMask) {
  Move(10.5, 20);
  Button(zw::MouseButton::kLeft, true);
  Button(zw::MouseButton::kRight, true);
  Move(11, 21);
  Button(zw::MouseButton::kLeft, false);
  Send(zw::Wheel{id(), -1.0});  // one notch towards the user
  Send(zw::Wheel{id(), 2.0});
  std::vector<std::string> texts;
  // Comparing the printed text also fixes the order of the members and the form of the numbers: a
  // whole coordinate stays 20.0, while masks print as integers.
  for (const auto& e : Take()) texts.push_back(e.dump());
  EXPECT_EQ(texts, (std::vector<std::string>{
                       R"({"type":"pointermove","x":10.5,"y":20.0,"buttons":0})",
                       R"({"type":"pointerdown","x":10.5,"y":20.0,"button":0,"buttons":1})",
                       R"({"type":"pointerdown","x":10.5,"y":20.0,"button":2,"buttons":5})",
                       R"({"type":"pointermove","x":11.0,"y":21.0,"buttons":5})",
                       R"({"type":"pointerup","x":11.0,"y":21.0,"button":0,"buttons":4})",
                       R"({"type":"wheel","x":11.0,"y":21.0,"deltaY":120.0})",
                       R"({"type":"wheel","x":11.0,"y":21.0,"deltaY":-240.0})",
                   }));
}

// A position that JSON cannot hold does not drop the event: the move is still queued with its
// mask, and only the coordinates turn into null.
TEST_F(WindowEventsTest, NonFinitePositionsGiveNull) {
  Move(std::nan(""), std::numeric_limits<double>::infinity());
  EXPECT_EQ(Take().at(0).dump(), R"({"type":"pointermove","x":null,"y":null,"buttons":0})");
}

TEST_F(WindowEventsTest, KeyObjectsAndAltEnter) {
  KeyEvent(true, kUsageA, 'a', "a");
  KeyEvent(true, kUsageA, 'a', "a", 0, true);
  KeyEvent(false, kUsageA, 'a');
  // Alt+Enter toggles the mode and is not delivered; a repeated Enter with Alt held is.
  KeyEvent(true, 226, kNamed | 226, "", zw::kModAlt);
  // The handler returns before queueing this press, but Route has already stored it as the game's.
  // That is why the repeat and the release below still reach the script.
  KeyEvent(true, kUsageEnter, '\r', "", zw::kModAlt);
  KeyEvent(true, kUsageEnter, '\r', "", zw::kModAlt, true);
  // Only a fresh press counts as Alt+Enter, so this release is delivered although Alt is still
  // held.
  KeyEvent(false, kUsageEnter, '\r', "", zw::kModAlt);
  KeyEvent(false, 226, kNamed | 226, "", 0);
  KeyEvent(true, kUsageEnter, '\r', "", 0);
  // Nothing in the event handler clears the request, so it outlasts the later plain Enter.
  // alt_held, in contrast, is rewritten from the modifiers of each key event.
  EXPECT_TRUE(app_->window_modes.alt_enter_requested);
  EXPECT_FALSE(app_->window_modes.alt_held);
  std::vector<std::string> texts;
  for (const auto& e : Take()) texts.push_back(e.dump());
  EXPECT_EQ(texts, (std::vector<std::string>{
                       R"({"type":"keydown","code":"KeyA","key":"a","repeat":false})",
                       R"({"type":"keydown","code":"KeyA","key":"a","repeat":true})",
                       R"({"type":"keyup","code":"KeyA","key":"a","repeat":false})",
                       R"({"type":"keydown","code":"AltLeft","key":"Alt","repeat":false})",
                       R"({"type":"keydown","code":"Enter","key":"Enter","repeat":true})",
                       R"({"type":"keyup","code":"Enter","key":"Enter","repeat":false})",
                       R"({"type":"keyup","code":"AltLeft","key":"Alt","repeat":false})",
                       R"({"type":"keydown","code":"Enter","key":"Enter","repeat":false})",
                   }));
}

// "down key code text vk modifiers" for each key the layer got.
std::vector<std::string> LayerKeys(const testing::FakeLayer& layer) {
  std::vector<std::string> out;
  for (const LayerKey& k : layer.keys) {
    // The quotes keep an empty text visible in the line, as in "up A KeyA '' 65 0".
    out.push_back(std::string(k.down ? "down" : "up") + (k.repeat ? " repeat " : " ") + k.key +
                  " " + k.code + " '" + k.text + "' " + std::to_string(k.virtual_key) + " " +
                  std::to_string(k.modifiers));
  }
  return out;
}

TEST_F(WindowEventsTest, WhileTheLayerHoldsTheKeyboardKeysGoToItAndNotToTheScript) {
  testing::FakeLayer& layer = AddLayer();
  layer.holds_keyboard = true;
  KeyEvent(true, kUsageA, 'a', "A", zw::kModShift);
  KeyEvent(true, kUsageA, 'a', "A", zw::kModShift, true);
  // The release passes no text, yet its key is still "A", taken from the remembered press. The
  // text field stays empty because the handler fills it for presses only.
  KeyEvent(false, kUsageA, 'a', "", 0);
  KeyEvent(true, 42, 8, "");  // Backspace types nothing but needs its virtual key
  KeyEvent(false, 42, 8, "");
  KeyEvent(true, kUsageEnter, '\r', "");  // Enter without Alt is the page's
  KeyEvent(false, kUsageEnter, '\r', "");
  // Alt with another key reaches the page; Alt+Enter toggles once and the page never sees its
  // Enter, neither the repeats nor the release.
  KeyEvent(true, 226, kNamed | 226, "", zw::kModAlt);
  // With Alt held nothing is typed, so the key falls back to the layout's character "a".
  KeyEvent(true, kUsageA, 'a', "", zw::kModAlt);
  KeyEvent(false, kUsageA, 'a', "", zw::kModAlt);
  // Alt+Enter while the layer holds the keyboard stores the route kNowhere for this key. The
  // repeats and the release look that route up and stop there, so the layer gets no release
  // without a press.
  KeyEvent(true, kUsageEnter, '\r', "", zw::kModAlt);
  KeyEvent(true, kUsageEnter, '\r', "", zw::kModAlt, true);
  KeyEvent(true, kUsageEnter, '\r', "", zw::kModAlt, true);
  KeyEvent(false, kUsageEnter, '\r', "", zw::kModAlt);
  KeyEvent(false, 226, kNamed | 226, "", 0);
  EXPECT_TRUE(app_->window_modes.alt_enter_requested);
  EXPECT_TRUE(Take().empty());
  EXPECT_EQ(LayerKeys(layer), (std::vector<std::string>{
                                  "down A KeyA 'A' 65 1",
                                  "down repeat A KeyA 'A' 65 1",
                                  "up A KeyA '' 65 0",
                                  "down Backspace Backspace '' 8 0",
                                  "up Backspace Backspace '' 8 0",
                                  "down Enter Enter '' 13 0",
                                  "up Enter Enter '' 13 0",
                                  "down Alt AltLeft '' 18 4",
                                  "down a KeyA '' 65 4",
                                  "up a KeyA '' 65 4",
                                  "up Alt AltLeft '' 18 0",
                              }));
}

TEST_F(WindowEventsTest, AKeysRepeatsAndReleaseFollowWhereItsPressWent) {
  testing::FakeLayer& layer = AddLayer();
  // Pressed while the game holds the keyboard: the script gets the whole key even after the
  // layer takes the keyboard in the middle.
  KeyEvent(true, kUsageA, 'a', "a");
  // The stored route decides from here on: the repeat and the release of usage 4 do not ask the
  // layer again, and the release erases the entry.
  layer.holds_keyboard = true;
  KeyEvent(true, kUsageA, 'a', "a", 0, true);
  KeyEvent(false, kUsageA, 'a');
  // And the other way round.
  KeyEvent(true, kUsage1, '1', "1");
  layer.holds_keyboard = false;
  KeyEvent(true, kUsage1, '1', "1", 0, true);
  KeyEvent(false, kUsage1, '1');
  // A release with no press seen goes to whoever holds the keyboard.
  KeyEvent(false, kUsageEscape, 27);
  // Escape has no stored route, so its release is routed like a fresh press, and at that point the
  // layer no longer holds the keyboard.
  std::vector<std::string> texts;
  for (const auto& e : Take()) texts.push_back(e["type"].get<std::string>() + " " + e["code"].get<std::string>());
  EXPECT_EQ(texts, (std::vector<std::string>{"keydown KeyA", "keydown KeyA", "keyup KeyA",
                                             "keyup Escape"}));
  EXPECT_EQ(LayerKeys(layer), (std::vector<std::string>{"down 1 Digit1 '1' 49 0",
                                                        "down repeat 1 Digit1 '1' 49 0",
                                                        "up 1 Digit1 '' 49 0"}));
  // Alt+Enter pressed while the game holds the keyboard keeps the script's behaviour.
  KeyEvent(true, kUsageEnter, '\r', "", zw::kModAlt);
  layer.holds_keyboard = true;
  KeyEvent(true, kUsageEnter, '\r', "", zw::kModAlt, true);
  KeyEvent(false, kUsageEnter, '\r', "", zw::kModAlt);
  // The press itself toggled the mode and was not queued; the two objects are its repeat and its
  // release. The layer's count is still the three events of the digit key above.
  EXPECT_EQ(Take().size(), 2u);
  EXPECT_EQ(layer.keys.size(), 3u);
}

// Without the remembered text the release would fall back to the keycode and say "a", and a script
// that tracks held keys by value would never see its "A" go up.
TEST_F(WindowEventsTest, AReleaseCarriesTheTextItsPressTyped) {
  // Shift is let go before the key: the release still names the capital.
  KeyEvent(true, kUsageA, 'a', "A", zw::kModShift);
  KeyEvent(false, kUsageA, 'a', "", 0);
  const auto events = Take();
  EXPECT_EQ(events.at(1)["key"], "A");
}

TEST_F(WindowEventsTest, TheInputLogFollowsTheVariable) {
  {
    ScopedEnv log("ZANTREL_INPUT_LOG", "");
    const auto lines = StderrLines([&] {
      Send(zw::Focused{id(), true});
      KeyEvent(true, kUsageA, 'a', "a");
      // The log prints the button's index, so middle is 1. With no layer present the press cannot
      // be routed to one, hence to_page=false.
      Button(zw::MouseButton::kMiddle, true);
    });
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "[host] window focus true", "[host] window key keydown KeyA",
                         "[host] mouse 1 down=true to_page=false locked=false"}));
  }
  // This runs after the block that sets the variable, so the switch must not be remembered from
  // the first event that asked for it.
  const auto lines = StderrLines([&] { KeyEvent(false, kUsageA, 'a'); });
  EXPECT_TRUE(lines.empty());
}

// The hit test runs at the press, and its answer is kept per button until the release. Without
// that, a drag that ends outside would leave the layer with a button that never comes up.
TEST_F(WindowEventsTest, PressesInsideLayerRectanglesStayWithTheLayerUntilRelease) {
  testing::FakeLayer& layer = AddLayer();
  layer.rects = {{0, 0, 100, 50}};
  Move(10, 10);
  Button(zw::MouseButton::kLeft, true);
  Move(500, 500);  // the drag leaves the rectangle
  // The mask is updated before the event is sent, so the layer's kLeftUp carries flags of 0x0
  // although the move before it still had 0x1.
  Button(zw::MouseButton::kLeft, false);
  Send(zw::Wheel{id(), 1.0});  // outside: the game's
  Move(20, 20);
  Send(zw::Wheel{id(), 1.0});  // inside: the layer's
  // Back is index 3: it has no kind of its own but shares kXDown and kXUp, told apart by the value
  // 1 in the third field. Its mask bit 8 becomes the layer's flag 0x20.
  Button(zw::MouseButton::kBack, true);
  Button(zw::MouseButton::kBack, false);

  std::vector<std::string> types;
  for (const auto& e : Take()) types.push_back(e["type"]);
  // Moves reach both; the button pair and the inside wheel only the layer.
  EXPECT_EQ(types,
            (std::vector<std::string>{"pointermove", "pointermove", "wheel", "pointermove"}));
  // The layer gets the wheel as 120 for one line, without the flipped sign that the script sees.
  const std::vector<MouseCall> want = {
      {mouse_kind::kMove, 0x0, 0, 10, 10},   {mouse_kind::kLeftDown, 0x1, 0, 10, 10},
      {mouse_kind::kMove, 0x1, 0, 500, 500}, {mouse_kind::kLeftUp, 0x0, 0, 500, 500},
      {mouse_kind::kMove, 0x0, 0, 20, 20},   {mouse_kind::kWheel, 0x0, 120, 20, 20},
      {mouse_kind::kXDown, 0x20, 1, 20, 20}, {mouse_kind::kXUp, 0x0, 1, 20, 20},
  };
  EXPECT_EQ(layer.mouse, want);
  // The game is given the keyboard only by a press that goes to it, and both presses here went to
  // the layer.
  EXPECT_EQ(layer.game_focus_wanted, 0);
}

// A press outside the rectangles asks the layer once to hand over the focus, then is queued for
// the script.
TEST_F(WindowEventsTest, APressOutsideTheRectanglesGoesToTheGameWithTheKeyboard) {
  testing::FakeLayer& layer = AddLayer();
  layer.rects = {{0, 0, 100, 50}};
  Move(300, 300);
  Button(zw::MouseButton::kRight, true);
  EXPECT_EQ(layer.game_focus_wanted, 1);
  const auto events = Take();
  EXPECT_EQ(events.back().dump(),
            R"({"type":"pointerdown","x":300.0,"y":300.0,"button":2,"buttons":4})");
  // Leaving is reported to the layer even though the button went to the game. The right button is
  // 4 in the script's mask but 0x2 in the layer's flags, and the position is sent as 0, 0.
  Send(zw::CursorLeft{id()});
  EXPECT_EQ(layer.mouse.back(), (MouseCall{mouse_kind::kLeave, 0x2, 0, 0, 0}));
}

TEST_F(WindowEventsTest, UnderTheScriptsPointerLockTheGameOwnsTheMouse) {
  testing::FakeLayer& layer = AddLayer();
  layer.rects = {{0, 0, 100, 50}};
  Move(10, 10);
  // Set by hand because the event handler only reads this flag.
  app_->shared->pointer_locked = true;
  // The new position is stored, but the handler returns before telling either the layer or the
  // script. It shows up as x and y in the events below.
  Move(40, 40);  // only remembered
  Send(zw::RawMotion{3, -2});
  // The point lies inside the layer's rectangle, but under the lock the hit test is not even
  // asked.
  Button(zw::MouseButton::kLeft, true);
  Send(zw::Wheel{id(), 1.0});
  std::vector<std::string> texts;
  for (const auto& e : Take()) texts.push_back(e.dump());
  EXPECT_EQ(
      texts,
      (std::vector<std::string>{
          R"({"type":"pointermove","x":10.0,"y":10.0,"buttons":0})",
          R"({"type":"pointermove","x":40.0,"y":40.0,"movementX":3.0,"movementY":-2.0,"buttons":0,"locked":true})",
          R"({"type":"pointerdown","x":40.0,"y":40.0,"button":0,"buttons":1})",
          R"({"type":"wheel","x":40.0,"y":40.0,"deltaY":-120.0})",
      }));
  EXPECT_EQ(layer.mouse.size(), 1u);  // the first, unlocked move

  // Losing the focus asks for the unlock; raw motion without the lock is dropped.
  Send(zw::Focused{id(), false});
  // Losing the focus only files a request; the flag itself stays set, so the test clears it by
  // hand before the next raw motion.
  EXPECT_EQ(app_->shared->lock_request, LockRequest::kUnlock);
  app_->shared->pointer_locked = false;
  Send(zw::RawMotion{1, 1});
  EXPECT_TRUE(Take().empty());
}

// One zero side is enough to drop a size. Only 800 x 600 reaches the swapchain, the layer and the
// script's hook, and once the run is exiting even a real size is ignored.
TEST_F(WindowEventsTest, ResizeFollowsOnlyRealSizes) {
  testing::FakeOwnSwapchain& own = AddOwnSwapchain();
  testing::FakeLayer& layer = AddLayer();
  std::vector<zw::Size> hooked;
  app_->script.resize = [&](App&, uint32_t w, uint32_t h) { hooked.push_back({w, h}); };
  Send(zw::Resized{id(), {0, 0}});  // minimised
  Send(zw::Resized{id(), {800, 0}});
  Send(zw::Resized{id(), {800, 600}});
  const std::vector<zw::Size> once = {{800, 600}};
  EXPECT_EQ(own.resizes, once);
  EXPECT_EQ(layer.bounds, once);
  EXPECT_EQ(hooked, once);
  app_->exiting = true;
  Send(zw::Resized{id(), {640, 480}});
  EXPECT_EQ(hooked.size(), 1u);
}

// Without an own swapchain the redraw stamps the clock and runs one frame. With one, the handler
// returns before both, as a second frame source would run the script twice.
TEST_F(WindowEventsTest, RedrawRunsTheScriptFrameOnlyOnTheWindowSurface) {
  clock_.Set(5'000'000'000'000);
  Send(zw::RedrawRequested{id()});
  EXPECT_EQ(script_frames_, 1);
  EXPECT_EQ(app_->shared->last_redraw_qpc, 5'000'000'000'000);
  AddOwnSwapchain();
  Send(zw::RedrawRequested{id()});
  EXPECT_EQ(script_frames_, 1);
}

// Closing passes 0 to the loop's end directly and does not read exit_request, so the pending 3
// leaves the exit code at 0.
TEST_F(WindowEventsTest, CloseEndsTheRunOnceWithCodeZero) {
  Send(zw::CloseRequested{id()});
  EXPECT_TRUE(app_->exiting);
  EXPECT_EQ(app_->exit_code, 0);
  EXPECT_TRUE(loop_->exit_requested());
  app_->shared->exit_request = 3;
  Send(zw::CloseRequested{id()});
  EXPECT_EQ(app_->exit_code, 0);
}

TEST_F(WindowEventsTest, ClosingAProductWindowSavesItsPlacement) {
  testing::HostFileProduct saved("close");
  app_->product = &saved.product();
  window_->SetOuterPosition({-40, 30});
  Send(zw::CloseRequested{id()});
  // Outside product mode nothing is saved.
  EXPECT_FALSE(saved.Read().content.contains("window"));

  app_->options.product = true;
  // The first close has already marked the run as exiting, so the flag is put back to let the
  // second close start from a running App.
  app_->exiting = false;
  Send(zw::CloseRequested{id()});
  const auto prefs = ParseWindowPrefs(saved.Read());
  // An assertion that stops the test is needed here, because the lines below dereference the
  // optional.
  ASSERT_TRUE(prefs);
  EXPECT_EQ(prefs->mode, SavedWindowMode::kWindowed);
  EXPECT_EQ(prefs->position, (WindowPrefs::Position{-40, 30}));
  const zw::Size client = window_->ClientSize();
  EXPECT_EQ(prefs->size, (WindowPrefs::Size{client.width, client.height}));
}

// A wake names no window, so the handler goes to the wire without comparing an id.
TEST_F(WindowEventsTest, AWakePumpsTheWire) {
  testing::FakeWire& wire = AddWire();
  Send(zw::UserWake{});
  EXPECT_EQ(wire.pumps, 1);
}

}  // namespace
}  // namespace zantrel_host
