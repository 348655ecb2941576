// App::resumed and the loop around it, over the fake window kind: the window's attributes and
// initial mode, the hand-over to the page or script set-up with its failures, and a whole run
// that ends when the script asks.
#include "host/src/window/game_window.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/src/window/pump_fakes.h"
#include "host/src/window/window_messages.h"

namespace zantrel_host {
namespace {

namespace zw = zplatform::window;
using testing::AppFixture;
using testing::ScopedEnv;
using testing::StderrLines;

// Fixture for one App on a fake event loop. Tests fill in the App between MakeApp and Resume,
// because GameWindowResumed reads the options, the window modes and the set-up callbacks only
// once, when it makes the window.
class GameWindowTest : public AppFixture {
 protected:
  // Calls the resume step directly, without running the loop, and returns what it wrote to stderr.
  // A windowed start that succeeds writes nothing, a fullscreen start writes one line, and so does
  // a failure.
  std::vector<std::string> Resume() {
    return StderrLines([&] { GameWindowResumed(*app_, *loop_); });
  }
  // The first window made on the current loop. A test that makes several on one loop has to read
  // back() instead.
  zw::FakeWindow& Window() { return *loop_->windows().at(0); }

  // Counts script.create calls in the tests whose callback raises it.
  int creates_ = 0;
};

TEST_F(GameWindowTest, AWindowedStartWithTheRunsSizeAndOneRuntime) {
  Options options;
  options.width = 800;
  options.height = 600;
  MakeApp(std::move(options));
  app_->script.create = [&](App&, zw::LoopProxy) {
    ++creates_;
    return zb::Ok();
  };
  EXPECT_TRUE(Resume().empty());
  EXPECT_TRUE(Resume().empty());  // a second resume does nothing
  ASSERT_EQ(loop_->windows().size(), 1u);
  EXPECT_EQ(creates_, 1);
  EXPECT_EQ(Window().title(), "Quillane");
  EXPECT_EQ(Window().ClientSize(), (zw::Size{800, 600}));
  EXPECT_FALSE(Window().inactive_start());
  EXPECT_EQ(Window().fullscreen().kind, zw::FullscreenKind::kNone);
  // Both pointers hold the same window, which is why RunGameLoop resets both before its event loop
  // goes.
  EXPECT_EQ(app_->shared->window, app_->window);
  EXPECT_EQ(app_->window_modes.window_mode, WindowMode::kWindowed);
}

TEST_F(GameWindowTest, FullscreenStartsBorderlessOnTheGameMonitor) {
  Options options;
  options.fullscreen = true;
  MakeApp(std::move(options));
  EXPECT_EQ(Resume(),
            std::vector<std::string>{"[host] borderless fullscreen on fake-0 1920x1080 0,0"});
  EXPECT_EQ(Window().fullscreen().kind, zw::FullscreenKind::kBorderless);
  EXPECT_EQ(app_->window_modes.window_mode, WindowMode::kBorderless);
  // The cached size comes from the monitor's bounds, not from the window's client size.
  EXPECT_EQ(app_->window_modes.monitor_size_cache, (zw::Size{1920, 1080}));
}

// Product mode without a saved mode would start borderless. InitialMode tests the background
// option first, so that rule wins here.
TEST_F(GameWindowTest, ABackgroundRunStartsInactiveAndWindowed) {
  Options options;
  options.background = true;
  options.product = true;
  MakeApp(std::move(options));
  Resume();
  EXPECT_TRUE(Window().inactive_start());
  EXPECT_EQ(Window().fullscreen().kind, zw::FullscreenKind::kNone);
}

// Product mode starts from host.json's window section, then the launcher's choice: windowed
// gives windowed, fullscreen gives exclusive only when the section says exclusive. Exclusive
// starts borderless and waits for the window's first time in front.
TEST_F(GameWindowTest, AProductRunStartsInTheSavedModeThenTheLaunchersChoice) {
  using Saved = SavedWindowMode;
  using Choice = LauncherFullscreen;
  // One row: what was saved, what the launcher asks for, and the state expected right after
  // creation.
  struct Case {
    std::optional<Saved> section;
    Choice choice;
    WindowMode start;  // the window's mode after creation
    bool exclusive_pending;
  };
  // For example, saved exclusive with launcher fullscreen makes InitialMode return kExclusive;
  // GameWindowResumed then sets exclusive_pending and records window_mode as borderless. Saved
  // windowed with launcher fullscreen gives plain borderless, since only a saved exclusive mode
  // leads to exclusive.
  const Case cases[] = {
      {{}, Choice::kNone, WindowMode::kBorderless, false},
      {{}, Choice::kWindowed, WindowMode::kWindowed, false},
      {{}, Choice::kFullscreen, WindowMode::kBorderless, false},
      {Saved::kWindowed, Choice::kNone, WindowMode::kWindowed, false},
      {Saved::kWindowed, Choice::kWindowed, WindowMode::kWindowed, false},
      {Saved::kWindowed, Choice::kFullscreen, WindowMode::kBorderless, false},
      {Saved::kBorderless, Choice::kNone, WindowMode::kBorderless, false},
      {Saved::kBorderless, Choice::kWindowed, WindowMode::kWindowed, false},
      {Saved::kBorderless, Choice::kFullscreen, WindowMode::kBorderless, false},
      {Saved::kExclusive, Choice::kNone, WindowMode::kBorderless, true},
      {Saved::kExclusive, Choice::kWindowed, WindowMode::kWindowed, false},
      {Saved::kExclusive, Choice::kFullscreen, WindowMode::kBorderless, true},
  };
  for (const Case& c : cases) {
    // Labels a failing row with the enum values as numbers; -1 stands for no saved section.
    const std::string row = std::to_string(c.section ? static_cast<int>(*c.section) : -1) + "/" +
                            std::to_string(static_cast<int>(c.choice));
    Options options;
    options.product = true;
    MakeApp(std::move(options));
    // Without a section saved_mode stays empty, and InitialMode falls back to borderless.
    if (c.section) {
      WindowPrefs section;
      section.mode = *c.section;
      TakeWindowSection(app_->window_modes, section);
    }
    app_->window_modes.launcher_fullscreen = c.choice;
    const auto lines = Resume();
    // Each row's new App has no window yet, so its resume creates one; the newest is this row's.
    const zw::FakeWindow& window = *loop_->windows().back();
    const WindowModeState& st = app_->window_modes;
    EXPECT_EQ(st.window_mode, c.start) << row;
    EXPECT_EQ(window.fullscreen().kind, c.start == WindowMode::kWindowed
                                            ? zw::FullscreenKind::kNone
                                            : zw::FullscreenKind::kBorderless)
        << row;
    EXPECT_EQ(st.exclusive_pending, c.exclusive_pending) << row;
    if (c.start != WindowMode::kWindowed) {
      // fullscreen_mode holds the mode asked for, while window_mode holds the one the window
      // starts in, so they differ while exclusive is pending. A windowed start doesn't set
      // fullscreen_mode, hence the condition above.
      EXPECT_EQ(st.fullscreen_mode,
                c.exclusive_pending ? WindowMode::kExclusive : WindowMode::kBorderless)
          << row;
      // Asserted rather than expected, because the next check reads lines[0].
      ASSERT_EQ(lines.size(), 1u) << row;
      // The line names the mode asked for: a pending exclusive start prints "exclusive" although
      // the window opens borderless.
      EXPECT_TRUE(lines[0].starts_with(c.exclusive_pending ? "[host] exclusive fullscreen on "
                                                           : "[host] borderless fullscreen on "))
          << row << ": " << lines[0];
    }
  }
}

// The section's geometry: the windowed window opens at its position with its client size, and
// the exclusive display mode waits for the pump. A background run stays windowed whatever it says.
TEST_F(GameWindowTest, TheWindowSectionGivesTheWindowedGeometryAndTheDisplayMode) {
  // The negative x checks that a position left of the desktop's origin reaches the window
  // unchanged.
  const WindowPrefs section{.mode = SavedWindowMode::kWindowed,
                            .exclusive_mode = WindowPrefs::Size{1280, 720},
                            .position = WindowPrefs::Position{-40, 30},
                            .size = WindowPrefs::Size{1024, 640}};
  Options options;
  options.product = true;
  MakeApp(std::move(options));
  TakeWindowSection(app_->window_modes, section);
  // The display mode is stored when the section is taken, before there is a window, and a windowed
  // start leaves it alone.
  EXPECT_EQ(app_->window_modes.exclusive_mode, (zw::Size{1280, 720}));
  EXPECT_TRUE(Resume().empty());
  EXPECT_EQ(Window().ClientSize(), (zw::Size{1024, 640}));
  EXPECT_EQ(Window().OuterPosition(), (zw::Point{-40, 30}));
  EXPECT_EQ(app_->window_modes.window_mode, WindowMode::kWindowed);
  // Reading the section back after the start gives the same values, so opening the window changes
  // nothing that would be saved.
  EXPECT_EQ(WindowPrefsOf(app_->window_modes), section);

  // No section changes nothing; a section with nothing known keeps what is known.
  WindowModeState state;
  TakeWindowSection(state, std::nullopt);
  EXPECT_FALSE(state.saved_mode || state.exclusive_mode || state.windowed_position ||
               state.windowed_size);
  state.windowed_size = zw::Size{800, 600};
  // An empty section still carries its default mode, borderless, but its missing size leaves the
  // known 800x600 in place.
  TakeWindowSection(state, WindowPrefs{});
  EXPECT_EQ(state.saved_mode, WindowMode::kBorderless);
  EXPECT_EQ(state.windowed_size, (zw::Size{800, 600}));

  // A fresh loop, so that Window(), which reads index 0, finds the background run's window and not
  // the earlier one.
  loop_ = std::move(zw::FakeEventLoop::Create()).value();
  Options background;
  background.product = true;
  background.background = true;
  MakeApp(std::move(background));
  WindowPrefs exclusive;
  exclusive.mode = SavedWindowMode::kExclusive;
  TakeWindowSection(app_->window_modes, exclusive);
  app_->window_modes.launcher_fullscreen = LauncherFullscreen::kFullscreen;
  // No output also shows that the fullscreen branch was not taken, as it would have written its
  // line.
  EXPECT_TRUE(Resume().empty());
  EXPECT_EQ(Window().fullscreen().kind, zw::FullscreenKind::kNone);
  EXPECT_TRUE(Window().inactive_start());
  EXPECT_FALSE(app_->window_modes.exclusive_pending);
}

TEST_F(GameWindowTest, SizesFromTheCommandLineNeverWrap) {
  Options options;
  // The largest 32-bit value would turn into -1 if it were cast to a signed int.
  // ClampRequestedSize brings it down to 32768 and raises the zero height to 1.
  options.width = 4294967295u;
  options.height = 0;
  MakeApp(std::move(options));
  const auto lines = Resume();
  // 32768 is beyond what the window system takes: a set-up failure, not a wrapped size.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("[host] create window: ", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find("32768x1"), std::string::npos) << lines[0];
  EXPECT_TRUE(app_->exiting);
  EXPECT_EQ(app_->exit_code, 1);
}

TEST_F(GameWindowTest, SetupFailuresEndTheRunWithCodeOne) {
  // The flags choose the options and whether a page factory exists; a null error text means that
  // callback succeeds.
  struct Case {
    const char* name;
    bool own, hud, page, factory;
    const char* factory_error;
    const char* script_error;
    std::string want;
  } cases[] = {
      {"no own swapchain in this build", true, false, false, false, nullptr, nullptr,
       "[host] " + std::string(window_msg::kOwnSwapchainUnavailable)},
      {"the page set-up fails", true, false, true, true, "no composition", nullptr,
       "[host] no composition"},
      {"the script fails to load", false, false, false, true, nullptr, "main.js: not found",
       "[host] main.js: not found"},
  };
  for (const auto& c : cases) {
    Options options;
    if (c.own) options.swapchain = "own";
    if (c.hud) options.hud = "hud.html";
    if (c.page) options.page_url = "https://example.test/";
    MakeApp(std::move(options));
    if (c.factory) {
      const char* error = c.factory_error;
      app_->create_page_view = [error](App&, uint32_t, uint32_t) -> zb::Status {
        if (error) return zb::MakeError(zb::ErrorKind::kUnavailable, error);
        return zb::Ok();
      };
    }
    const char* script_error = c.script_error;
    // Set in each row, but the first two fail in the swapchain step and return before reaching it.
    app_->script.create = [script_error](App&, zw::LoopProxy) -> zb::Status {
      if (script_error) return zb::MakeError(zb::ErrorKind::kInvalidInput, script_error);
      return zb::Ok();
    };
    // Exactly one line: set-up stops at its first failure.
    EXPECT_EQ(Resume(), std::vector<std::string>{c.want}) << c.name;
    EXPECT_TRUE(app_->exiting) << c.name;
    EXPECT_EQ(app_->exit_code, 1) << c.name;
    // No loop handler runs here to follow the exiting flag, so the request must come from
    // FailSetup through EndLoop, using the event_loop pointer that the resume stored.
    EXPECT_TRUE(loop_->exit_requested()) << c.name;
    // The old loop already has its exit requested, which would make the next row's check pass by
    // itself.
    auto loop = zw::FakeEventLoop::Create();
    loop_ = std::move(loop).value();
  }
}

TEST_F(GameWindowTest, APageRunBuildsNoScriptRuntime) {
  Options options;
  options.swapchain = "own";
  options.page_url = "https://example.test/";
  MakeApp(std::move(options));
  zw::Size seen;
  app_->create_page_view = [&](App&, uint32_t w, uint32_t h) {
    seen = {w, h};
    return zb::Ok();
  };
  app_->script.create = [&](App&, zw::LoopProxy) {
    ++creates_;
    return zb::Ok();
  };
  EXPECT_TRUE(Resume().empty());
  // The factory receives the created window's client size, here from the default options.
  EXPECT_EQ(seen, (zw::Size{1600, 900}));
  // A page run returns from GameWindowResumed before script.create is looked at.
  EXPECT_EQ(creates_, 0);
}

TEST_F(GameWindowTest, AWholeRunEndsWhenTheScriptAsksAndLeavesExclusiveFirst) {
  ScopedEnv no_prio("ZANTREL_PRIO", "0");
  MakeApp();
  RunAsScript();
  app_->script.create = [](App&, zw::LoopProxy) { return zb::Ok(); };
  int frames = 0;
  app_->script.run_frame = [&](App& app) {
    ++frames;
    if (frames == 1) {
      // Exclusive mode waits until the window has been in front; setting the flag by hand removes
      // that wait.
      app.window_modes.has_been_in_front = true;
      ApplyWindowMode(app, WindowMode::kExclusive, std::nullopt, false);
    }
    // The script frame ends the run through the App alone; the loop follows.
    if (frames == 3) app.RequestExit(5);
  };
  // RunGameLoopOn leaves the window alive, unlike RunGameLoop, so its final state can still be
  // read below.
  StderrLines([&] { RunGameLoopOn(*app_, *loop_); });
  EXPECT_EQ(frames, 3);
  EXPECT_EQ(app_->exit_code, 5);
  EXPECT_TRUE(loop_->exit_requested());
  // FollowExit leaves exclusive fullscreen before it calls Exit on the loop.
  EXPECT_EQ(Window().FullscreenState(), zw::FullscreenKind::kNone);
  // Cleared on the way out, since the App may outlive the loop it pointed to.
  EXPECT_EQ(app_->event_loop, nullptr);
}

}  // namespace
}  // namespace zantrel_host
