// The launcher's start-up with a fake launcher window: when the launcher comes first, the settings
// it gets from the options, the environment and host.json, its answers passed on, and every
// failure as an error text.
#include "host/src/product/product_launcher.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/src/hosting/browser_args.h"
#include "host/src/product/product.h"
#include "host/src/product/test_files.h"

namespace zantrel_host {
namespace {

namespace fs = std::filesystem;
using launcher::Closed;
using launcher::LaunchOutcome;
using launcher::LauncherSettings;
using launcher::Play;
using launcher::UpdateDownloaded;

using Vars = std::map<std::string, std::string>;

// The returned lookup owns its copy of the map and never asks the real environment, so a variable
// set on the test machine cannot change a result. A name missing from the map is unset, which
// differs from one set to empty text.
EnvLookup Env(Vars vars) {
  return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
    const auto it = vars.find(std::string(name));
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

// The least a launcher run needs: product mode and an address with an origin. Other fields keep
// their defaults, so each test changes only what it is about.
Options ProductOptions(std::string page_url = "https://play.example.com/") {
  Options options;
  options.product = true;
  options.page_url = std::move(page_url);
  return options;
}

TEST(LauncherWantedTest, ProductModeADisplayOrTheSwitchAndAnInstalledRuntime) {
  struct Case {
    const char* what;
    bool product;
    bool no_launcher;
    bool background;
    Vars env;
    bool runtime;
    bool wanted;
  };
  // Any text that is not empty would do; only an unset or empty DISPLAY counts as no display.
  const Vars display = {{"DISPLAY", ":7"}};
  // The three bools after the text are product, no_launcher and background; the two after the
  // variables are the runtime's presence and the expected answer. Where two rules meet, the row
  // shows which wins: --no-launcher beats "1", "1" beats a background run or a missing display,
  // and nothing replaces the runtime.
  const Case cases[] = {
      {"a product run with a display", true, false, false, display, true, true},
      {"script or page mode", false, false, false, display, true, false},
      {"--no-launcher", true, true, false, display, true, false},
      {"--no-launcher beats the switch", true, true, false, {{"ZANTREL_LAUNCHER", "1"}}, true,
       false},
      {"no browser runtime", true, false, false, display, false, false},
      {"the switch cannot stand in for the runtime", true, false, true,
       {{"ZANTREL_LAUNCHER", "1"}}, false, false},
      {"0 with a display", true, false, false, {{"DISPLAY", ":7"}, {"ZANTREL_LAUNCHER", "0"}},
       true, false},
      {"yes counts as unset", true, false, false, {{"DISPLAY", ":7"}, {"ZANTREL_LAUNCHER", "yes"}},
       true, true},
      {"a background run", true, false, true, display, true, false},
      {"1 in a background run", true, false, true, {{"DISPLAY", ":7"}, {"ZANTREL_LAUNCHER", "1"}},
       true, true},
      {"yes in a background run", true, false, true,
       {{"DISPLAY", ":7"}, {"ZANTREL_LAUNCHER", "yes"}}, true, false},
      {"no display", true, false, false, {}, true, false},
      {"an empty DISPLAY", true, false, false, {{"DISPLAY", ""}}, true, false},
      {"no display, yes", true, false, false, {{"ZANTREL_LAUNCHER", "yes"}}, true, false},
      {"no display, 1", true, false, false, {{"ZANTREL_LAUNCHER", "1"}}, true, true},
      {"no display, 0", true, false, false, {{"ZANTREL_LAUNCHER", "0"}}, true, false},
  };
  for (const Case& c : cases) {
    Options options = ProductOptions();
    options.product = c.product;
    options.no_launcher = c.no_launcher;
    options.background = c.background;
    const bool runtime = c.runtime;
    // The fake lookup stands for an installed or a missing browser runtime. LauncherWanted asks
    // only whether there is a version, so the text it returns does not matter.
    EXPECT_EQ(LauncherWanted(options, Env(c.env),
                             [runtime]() -> std::optional<std::string> {
                               if (!runtime) return std::nullopt;
                               return "156.0.8078.149";
                             }),
              c.wanted)
        << c.what;
  }
}

// Runs ProductLauncher with a fake launcher window that records its settings and answers as told.
class ProductLauncherTest : public testing::Test {
 protected:
  // The folder is named after the running test, so no test finds another's host.json.
  void SetUp() override {
    data_ = testing_files::TempFolder("product_launcher",
                                      testing::UnitTest::GetInstance()->current_test_info()->name());
  }
  void TearDown() override { fs::remove_all(data_); }

  // Replaces the whole file. The temporary stream is closed by the end of the statement, so the
  // next Launch reads the complete text.
  void WriteHostJson(const std::string& text) { std::ofstream(data_ / "host.json") << text; }

  // Goes through the real ProductLauncher with everything outside it faked. runs_ is emptied first
  // and so describes this launch alone; with_data false passes no data folder.
  zb::Result<LaunchOutcome> Launch(const Options& options, Vars env = {}, bool with_data = true) {
    runs_.clear();
    return ProductLauncher(options, with_data ? std::optional<fs::path>(data_) : std::nullopt,
                           Env(std::move(env)),
                           [this](const LauncherSettings& settings) -> zb::Result<LaunchOutcome> {
                             // Recorded before the throw, so a run that throws still counts as
                             // one.
                             runs_.push_back(settings);
                             if (throws_) throw std::runtime_error("inside the launcher");
                             return answer_;
                           });
  }
  // The settings of the one launcher run the last Launch made.
  LauncherSettings Settings(const Options& options, Vars env = {}) {
    // The checks here do not stop the test. When no run was made, default settings are returned,
    // so the caller's comparisons fail without reading an empty vector.
    auto outcome = Launch(options, std::move(env));
    EXPECT_TRUE(outcome.ok()) << outcome.error().Text();
    EXPECT_EQ(runs_.size(), 1u);
    return runs_.empty() ? LauncherSettings{} : runs_.front();
  }

  fs::path data_;
  std::vector<LauncherSettings> runs_;
  // A plain success by default, so tests that look only at the settings need not set it.
  zb::Result<LaunchOutcome> answer_ = LaunchOutcome(Closed{});
  // Comes before answer_: when set, the fake throws whatever the answer is.
  bool throws_ = false;
};

TEST_F(ProductLauncherTest, TheLauncherAddressAndItsOrigin) {
  struct Case {
    const char* what;
    std::string game;
    Vars env;
    std::string url;
    std::string origin;
  };
  // The first row also shows the origin being normalised: scheme and host in lower case, and port
  // 443 dropped as the https default, while 8123 stays. In the last four rows the override is
  // unusable, and each falls back to the game's address instead of failing.
  const Case cases[] = {
      {"the game's origin; its path, query and fragment dropped",
       "HTTPS://Play.Example.com:443/play/index.html?lang=en#start", {},
       "https://play.example.com/game/launcher/", "https://play.example.com"},
      {"a port that is not the default stays", "http://127.0.0.1:8123/", {},
       "http://127.0.0.1:8123/game/launcher/", "http://127.0.0.1:8123"},
      {"an override with an origin is taken as it is", "https://play.example.com/",
       {{"ZANTREL_LAUNCHER_URL", "http://127.0.0.1:9000/l/page.html?x=1"}},
       "http://127.0.0.1:9000/l/page.html?x=1", "http://127.0.0.1:9000"},
      {"a file address has no origin: ignored", "https://play.example.com/",
       {{"ZANTREL_LAUNCHER_URL", "file:///tmp/launcher.html"}},
       "https://play.example.com/game/launcher/", "https://play.example.com"},
      {"an override with user info is ignored", "https://play.example.com/",
       {{"ZANTREL_LAUNCHER_URL", "https://evil.example@play.example.com/"}},
       "https://play.example.com/game/launcher/", "https://play.example.com"},
      {"an override that is not UTF-8 is ignored", "https://play.example.com/",
       {{"ZANTREL_LAUNCHER_URL", "https://l\xff.example/"}},
       "https://play.example.com/game/launcher/", "https://play.example.com"},
      {"an empty override is ignored", "https://play.example.com/", {{"ZANTREL_LAUNCHER_URL", ""}},
       "https://play.example.com/game/launcher/", "https://play.example.com"},
  };
  // The allowed origin is checked with the address, since it must follow the address in use: with
  // the override on port 9000 it is that port's origin, not the game's.
  for (const Case& c : cases) {
    const LauncherSettings settings = Settings(ProductOptions(c.game), c.env);
    EXPECT_EQ(settings.url, c.url) << c.what;
    EXPECT_EQ(settings.allowed_origin, c.origin) << c.what;
  }
}

TEST_F(ProductLauncherTest, FailuresBeforeTheWindowAreErrorTextsAndRunNothing) {
  Options no_address = ProductOptions();
  // No address at all, which is a different case from one without an origin. It still gives the
  // same message, ending after "from " because there is no text to show.
  no_address.page_url.reset();
  struct Case {
    const char* what;
    Options options;
    Vars env;
    bool with_data;
    std::string error;
  };
  // The last row has a usable override, so the missing data folder is the only thing left that can
  // fail.
  const Case cases[] = {
      {"a game address without an origin", ProductOptions("file:///games/index.html"), {}, true,
       "no launcher url from file:///games/index.html"},
      {"no game address", no_address, {}, true, "no launcher url from "},
      {"no data folder", ProductOptions(), {}, false, "no product data folder"},
      {"an override cannot stand in for the data folder", ProductOptions(),
       {{"ZANTREL_LAUNCHER_URL", "http://127.0.0.1:9000/"}}, false, "no product data folder"},
  };
  for (const Case& c : cases) {
    auto outcome = Launch(c.options, c.env, c.with_data);
    // Fatal, because the next line reads the error, which a success does not have.
    ASSERT_FALSE(outcome.ok()) << c.what;
    EXPECT_EQ(outcome.error().message, c.error) << c.what;
    // The window must not have been opened: these errors come before the run function is called.
    EXPECT_TRUE(runs_.empty()) << c.what;
  }
}

TEST_F(ProductLauncherTest, TheWindowsAnswersAndFailuresComeBackAsTheyAre) {
  // The two Play answers have opposite flags, so swapping fullscreen and safe on the way back
  // would be noticed.
  const std::vector<zb::Result<LaunchOutcome>> answers = {
      LaunchOutcome(Play{.fullscreen = false, .safe = true}),
      LaunchOutcome(Play{.fullscreen = true, .safe = false}),
      LaunchOutcome(Closed{}),
      LaunchOutcome(UpdateDownloaded{}),
  };
  for (const auto& answer : answers) {
    answer_ = answer;
    auto outcome = Launch(ProductOptions());
    ASSERT_TRUE(outcome.ok()) << outcome.error().Text();
    EXPECT_EQ(*outcome, answer.value());
  }

  // An error the window returns keeps its own text, unlike an exception, which is replaced by a
  // fixed one.
  answer_ = zb::MakeError(zb::ErrorKind::kUnavailable, "CreateWindowExW: no window today");
  auto failed = Launch(ProductOptions());
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message, "CreateWindowExW: no window today");

  // An exception escaping the window is the error "panic", not the end of the game.
  throws_ = true;
  // answer_ still holds the error from above, but the fake throws before it gets to return it.
  auto panicked = Launch(ProductOptions());
  ASSERT_FALSE(panicked.ok());
  EXPECT_EQ(panicked.error().message, "panic");
  // The exception came from inside the run, not from a step before it.
  EXPECT_EQ(runs_.size(), 1u);
}

TEST_F(ProductLauncherTest, FullscreenUnlessTheLastRunWasWindowed) {
  struct Case {
    const char* host_json;  // none: no file
    bool fullscreen;
  };
  // Only a window known to be windowed turns fullscreen off. A section without "mode" is judged by
  // its "fullscreen" bool, and an empty section or a broken file counts like no file.
  const Case cases[] = {
      {nullptr, true},
      {R"({"foo": 1})", true},
      {R"({"window": {"mode": "windowed"}})", false},
      {R"({"window": {"mode": "borderless"}})", true},
      {R"({"window": {"mode": "exclusive", "vm": [1920, 1080]}})", true},
      {R"({"window": {"fullscreen": false}})", false},
      {R"({"window": {"fullscreen": true}})", true},
      {R"({"window": {}})", true},
      {"not json", true},
  };
  for (const Case& c : cases) {
    // The file of the row before must go, or the row without one would read it.
    fs::remove(data_ / "host.json");
    if (c.host_json) WriteHostJson(c.host_json);
    EXPECT_EQ(Settings(ProductOptions()).fullscreen, c.fullscreen)
        << (c.host_json ? c.host_json : "no host.json");
  }
}

// The page keeps the browser's own WebGPU when the coming start will be in safe mode 2, as far as
// host.json tells before the start counts this one, or with --wire-native.
TEST_F(ProductLauncherTest, BrowserSwitchesFollowTheSafeModeEstimate) {
  struct Case {
    const char* what;
    const char* host_json;
    // None means the option was not given, and the guard decides; 0 is a choice of its own.
    std::optional<uint8_t> safe_mode;
    bool wire_native;
    bool own_webgpu;
  };
  // A pending start adds one to "fails", and safe mode 2 begins at three: 2 pending gives 3, 1
  // pending gives 2. Whole numbers above 32 bits keep their low part, so 4294967298, which is
  // 4294967296 + 2, counts as 2. The largest count, 4294967295, must not wrap to 0 when the
  // pending start is added, so that row still expects safe mode 2.
  const Case cases[] = {
      {"no guard", R"({})", {}, false, false},
      {"one failed start pending: 2, safe mode 1", R"({"guard": {"fails": 1, "pending": true}})",
       {}, false, false},
      {"two failed starts pending: 3, safe mode 2", R"({"guard": {"fails": 2, "pending": true}})",
       {}, false, true},
      {"three confirmed failures", R"({"guard": {"fails": 3, "pending": false}})", {}, false,
       true},
      {"a text is not a count", R"({"guard": {"fails": "3", "pending": true}})", {}, false, false},
      {"a negative count is none", R"({"guard": {"fails": -7, "pending": true}})", {}, false,
       false},
      {"a fraction is no count", R"({"guard": {"fails": 2.5, "pending": true}})", {}, false,
       false},
      {"pending must be the bool true", R"({"guard": {"fails": 2, "pending": 1}})", {}, false,
       false},
      {"the count's low 32 bits: 2", R"({"guard": {"fails": 4294967298, "pending": false}})", {},
       false, false},
      {"the count's low 32 bits: 3", R"({"guard": {"fails": 4294967299, "pending": false}})", {},
       false, true},
      {"the largest count, pending", R"({"guard": {"fails": 4294967295, "pending": true}})", {},
       false, true},
      {"--safe-mode 0 wins over the guard", R"({"guard": {"fails": 2, "pending": true}})", 0,
       false, false},
      {"--safe-mode 2 without a guard", R"({})", 2, false, true},
      {"--wire-native", R"({})", {}, true, true},
  };
  for (const Case& c : cases) {
    WriteHostJson(c.host_json);
    Options options = ProductOptions();
    options.safe_mode = c.safe_mode;
    options.wire_native = c.wire_native;
    // The same variables go to the launcher and to the expected call below, so a switch that
    // depends on them cannot cause a difference.
    const Vars env = {{"ZANTREL_PRIO", "0"}};
    const LauncherSettings settings = Settings(options, env);
    // The expected text comes from the function the launcher itself uses, so this checks what is
    // passed to it: no extra arguments, the WebGPU choice and the environment.
    EXPECT_EQ(settings.browser_args, WebView2BrowserArgs(std::nullopt, c.own_webgpu, Env(env)))
        << c.what;
    // Checks the text itself, independently of that function: the word is there exactly when the
    // browser's WebGPU is to be switched off.
    EXPECT_EQ(settings.browser_args.find("WebGPU") == std::string::npos, c.own_webgpu) << c.what;
  }

  // --wire-args comes first.
  Options options = ProductOptions();
  options.wire_args = "--lang=fr";
  // The full text is compared, so both the order and the absence of further switches are fixed.
  EXPECT_EQ(Settings(options, {{"ZANTREL_PRIO", "0"}}).browser_args,
            "--lang=fr --disable-features=WebGPUService");
}

TEST_F(ProductLauncherTest, BrowserFoldersVersionStartAndBackground) {
  const LauncherSettings plain = Settings(ProductOptions());
  EXPECT_EQ(plain.user_data_folder, data_ / "webview2-data");
  // The default browser folder lies directly in the data folder, so its parent is the data folder.
  EXPECT_EQ(plain.logs_folder, data_);
  EXPECT_EQ(plain.version, HostVersion());
  // Holds whether the process's start time is known or the current clock reading took its place.
  EXPECT_NE(plain.start, 0);
  EXPECT_FALSE(plain.background);
  EXPECT_FALSE(plain.boot);

  struct Case {
    fs::path hud_data;
    fs::path logs;
  };
  const Case cases[] = {
      {"/srv/browser/profile", "/srv/browser"},
      {"/srv/browser/profile/", "/srv/browser"},  // the same folder, written with a slash
      {"profile", "profile"},                     // no parent: the folder itself
      {"/", "/"},
  };
  for (const Case& c : cases) {
    Options options = ProductOptions();
    options.hud_data = c.hud_data;
    const LauncherSettings settings = Settings(options);
    // The browser folder is passed on exactly as given, a closing slash included. Only the logs
    // folder is worked out without it.
    EXPECT_EQ(settings.user_data_folder, c.hud_data);
    EXPECT_EQ(settings.logs_folder, c.logs) << c.hud_data;
  }

  Options background = ProductOptions();
  background.background = true;
  EXPECT_TRUE(Settings(background).background);
}

}  // namespace
}  // namespace zantrel_host
