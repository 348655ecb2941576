/*
 * Runs ParseOptions on whole command lines with a made-up environment and checks the resulting
 * Options or the exact error text. Parse supplies both to the code under test; ParseOk adds the
 * demand that it succeeds. Two tables feed parameterised tests, one for errors and one for the
 * tick settings of a page, while the single tests cover defaults, modes and how options and free
 * arguments are told apart. The expected errors are built from the msg names, so rewording a
 * message needs no change here.
 */
#include "host/src/command_line/options.h"

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>


namespace zantrel_host {
namespace {

using Env = std::map<std::string, std::string>;

// The lambda owns the map, so the lookup stays valid after the caller's variables are gone.
EnvLookup FakeEnv(Env vars) {
  return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
    auto it = vars.find(std::string(name));
    // An unset name gives nullopt, which differs from a name set to empty text; the ZANTREL_URL
    // cases use both.
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

// With no env argument the lookup finds nothing, so the real environment of the machine does not
// reach these tests through it.
zb::Result<Options> Parse(std::vector<std::string> args, Env env = {}) {
  return ParseOptions(std::move(args), FakeEnv(std::move(env)));
}

Options ParseOk(std::vector<std::string> args, Env env = {}) {
  auto result = Parse(args, std::move(env));
  // EXPECT, not ASSERT, because ASSERT returns without a value and so cannot stand in a function
  // that returns Options. After a failure the caller goes on with default Options, and its own
  // checks may then fail as well.
  EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error().message);
  return result.ok() ? std::move(result).value() : Options{};
}

// The message must match expected in full, not just contain it.
struct ErrorCase {
  std::vector<std::string> args;
  Env env;
  std::string expected;
};

// Test names show the command line.
std::string Joined(const std::vector<std::string>& args) {
  std::string out;
  // The separator goes before each argument except while out is still empty, so there is no space
  // at either end.
  for (const auto& a : args) out += (out.empty() ? "" : " ") + a;
  return out;
}
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ErrorCase. Without it a failing row would be shown as raw bytes.
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << "[" << Joined(c.args) << "]"; }

class ParseOptionsErrorTest : public testing::TestWithParam<ErrorCase> {};

TEST_P(ParseOptionsErrorTest, FailsWithTheExactText) {
  const ErrorCase& c = GetParam();
  auto result = Parse(c.args, c.env);
  // Stops here on an unexpected success, since error() is only meaningful on a failed result.
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message, c.expected);
}

using namespace msg;  // NOLINT: the table reads better with the bare message names

// Some rows fail at a different step than their options suggest. A safe mode of 300 does not fit
// uint8_t and fails in the number parser, while 3 parses and fails the range check. --backend
// vulkan alone selects the product, whose page then needs dx12. The last two rows are broken
// UTF-8: the byte ff never occurs in it, and c3 must be followed by a continuation byte, which 28
// is not.
INSTANTIATE_TEST_SUITE_P(
    Messages, ParseOptionsErrorTest,
    testing::Values(
        // Help wins over everything, wherever it stands.
        ErrorCase{{"--help"}, {}, UsageText()},
        ErrorCase{{"game.js", "-h"}, {}, UsageText()},
        ErrorCase{{"--backend", "bad", "--help"}, {}, UsageText()},
        ErrorCase{{"--backend", "dx11", "game.js"}, {}, BackendMessage("dx11")},
        // The first failing step decides.
        ErrorCase{{"--present", "vsync", "--backend", "metal"}, {}, BackendMessage("metal")},
        ErrorCase{{"--present", "vsync", "game.js"}, {}, PresentMessage("vsync")},
        ErrorCase{{"--adapter", "mid", "game.js"}, {}, AdapterMessage("mid")},
        ErrorCase{{"--size", "1280", "game.js"}, {}, std::string(kSizeMessage)},
        ErrorCase{{"--size", "1280x", "game.js"}, {}, std::string(kSizeMessage)},
        ErrorCase{{"--size", "x720", "game.js"}, {}, std::string(kSizeMessage)},
        ErrorCase{{"--size", "1280x720x2", "game.js"}, {}, std::string(kSizeMessage)},
        ErrorCase{{"--size", "-1x720", "game.js"}, {}, std::string(kSizeMessage)},
        ErrorCase{{"--size", "99999999999x720", "game.js"}, {}, std::string(kSizeMessage)},
        ErrorCase{{"--swapchain", "dxgi", "game.js"}, {}, SwapchainMessage("dxgi")},
        ErrorCase{{"--swapchain", "own", "--backend", "vulkan", "game.js"},
                  {},
                  std::string(kSwapchainOwnNeedsDx12)},
        ErrorCase{{"--fullscreen", "--background", "game.js"},
                  {},
                  std::string(kBackgroundExcludesFullscreen)},
        ErrorCase{{"--fullscreen", "game.js"},
                  {{"ZANTREL_BACKGROUND", "1"}},
                  std::string(kBackgroundExcludesFullscreen)},
        // The --hud check sees the command line's swapchain, before page mode makes it "own".
        ErrorCase{{"--wire", "page.html", "--hud", "h.html"}, {}, std::string(kHudNeedsOwn)},
        ErrorCase{{"--hud", "h.html", "game.js"}, {}, std::string(kHudNeedsOwn)},
        ErrorCase{{"--fg", "fast", "--swapchain", "own", "game.js"}, {}, FgMessage("fast")},
        ErrorCase{{"--fg", "new", "game.js"}, {}, std::string(kFgNeedsOwn)},
        ErrorCase{{"--fsr", "--backend", "vulkan", "game.js"}, {}, std::string(kFsrNeedsDx12)},
        ErrorCase{{"--xess", "--backend", "vulkan", "game.js"}, {}, std::string(kXessNeedsDx12)},
        ErrorCase{{"--safe-mode", "3"}, {}, std::string(kSafeModeMessage)},
        ErrorCase{{"--safe-mode", "300"}, {}, FailedToParse("300", kNumberTooLarge)},
        ErrorCase{{"--safe-mode", "-1"}, {}, FailedToParse("-1", kNumberInvalidDigit)},
        ErrorCase{{"--caps", "rayquery"}, {}, CapsMessage("rayquery")},
        ErrorCase{{"--caps", "-rayquery", "--caps", " -rayquery , gpu "}, {}, CapsMessage("gpu")},
        ErrorCase{{"--crash-test", "abort"}, {}, std::string(kCrashTestMessage)},
        ErrorCase{{"--wire-pipe", "yes"}, {}, WirePipeMessage("yes")},
        ErrorCase{{"--reflex", "max"}, {}, ReflexMessage("max")},
        ErrorCase{{"--pace", "on"}, {}, PaceMessage("on")},
        ErrorCase{{"game.js", "--url", "https://a.example/"}, {}, std::string(kUrlOutsideProduct)},
        ErrorCase{{"--wire", "p.html", "--url", "https://a.example/"},
                  {},
                  std::string(kUrlOutsideProduct)},
        ErrorCase{{"game.js", "--no-launcher"}, {}, std::string(kNoLauncherOutsideProduct)},
        ErrorCase{{"--url", "ftp://a.example/"}, {}, ProductAddressMessage("ftp://a.example/")},
        ErrorCase{{"--url", "https://user@a.example/"},
                  {},
                  ProductAddressMessage("https://user@a.example/")},
        ErrorCase{{"--url", "https:///path"}, {}, ProductAddressMessage("https:///path")},
        // The address from the environment is reported under --url too.
        ErrorCase{{},
                  {{"ZANTREL_URL", "file:///game.html"}},
                  ProductAddressMessage("file:///game.html")},
        ErrorCase{{"game.js", "--sl"}, {}, std::string(kSlNeedsOwn)},
        ErrorCase{{"--wire", "p.html", "--backend", "vulkan"}, {}, std::string(kWireNeedsDx12)},
        ErrorCase{{"--backend", "vulkan"}, {}, std::string(kWireNeedsDx12)},
        // Argument-parser messages.
        ErrorCase{{"game.js", "--frames"}, {}, OptionWithoutValue("--frames")},
        ErrorCase{{"game.js", "--out"}, {}, OptionWithoutValue("--out")},
        ErrorCase{{"--wire-init", "a.js", "--wire-init"}, {}, OptionWithoutValue("--wire-init")},
        ErrorCase{{"--frames", "ten", "game.js"}, {}, FailedToParse("ten", kNumberInvalidDigit)},
        ErrorCase{{"--frames", "", "game.js"}, {}, FailedToParse("", kNumberEmpty)},
        ErrorCase{{"--frames", "18446744073709551616", "game.js"},
                  {},
                  FailedToParse("18446744073709551616", kNumberTooLarge)},
        ErrorCase{{"--latency", "1.5", "game.js"}, {}, FailedToParse("1.5", kNumberInvalidDigit)},
        ErrorCase{{"--fps-cap", "fast", "game.js"}, {}, FailedToParse("fast", kFloatInvalid)},
        ErrorCase{{"--present", "fi\xff", "game.js"}, {}, std::string(kNotUtf8Argument)},
        ErrorCase{{"g\xc3\x28.js"}, {}, std::string(kNotUtf8Argument)}));

// Pins the defaults as ParseOptions leaves them, since it writes many of the fields itself instead
// of relying on the initialisers in Options.
TEST(ParseOptionsTest, ScriptModeDefaults) {
  const Options o = ParseOk({"game.js"});
  EXPECT_EQ(o.script, "game.js");
  EXPECT_TRUE(o.script_args.empty());
  EXPECT_EQ(o.backend, "dx12");
  EXPECT_EQ(o.present, "fifo");
  EXPECT_EQ(o.adapter, "high");
  EXPECT_EQ(o.width, 1600u);
  EXPECT_EQ(o.height, 900u);
  EXPECT_EQ(o.swapchain, "surface");
  // Without a page the latency falls back to 1; the 2 or 3 of a pipelined page does not apply.
  EXPECT_EQ(o.latency, 1u);
  EXPECT_EQ(o.reflex, 1u);
  EXPECT_TRUE(o.pace_auto);
  EXPECT_EQ(o.wire_raf, "host");
  EXPECT_EQ(o.wire_ring_mb, 64u);
  EXPECT_FALSE(o.product || o.sl || o.fsr || o.xess || o.background || o.fullscreen);
  // The optionals are tested for presence here, so a present but empty value would fail too.
  EXPECT_FALSE(o.page_url || o.hud || o.frames || o.out || o.dxc || o.fps_cap || o.fg);
  EXPECT_FALSE(o.wire_pipe || o.pipe_fifo_auto || o.cross_adapter);
}

// An empty list leaves no free argument and no --wire, which is the condition for the product.
TEST(ParseOptionsTest, NoArgumentsIsTheProductWithItsBuiltInAddress) {
  const Options o = ParseOk({});
  EXPECT_TRUE(o.product);
  EXPECT_EQ(o.page_url, std::string(kBuiltInProductUrl));
  // In page and product mode the HUD address and the page address are the same.
  EXPECT_EQ(o.hud, o.page_url);
  EXPECT_EQ(o.swapchain, "own");
  // None of the three flags was given; product mode sets them.
  EXPECT_TRUE(o.sl && o.fsr && o.xess);
  EXPECT_TRUE(o.script.empty());
  EXPECT_TRUE(o.script_args.empty());
}

TEST(ParseOptionsTest, ProductAddressComesFromUrlThenEnvironmentThenBuiltIn) {
  EXPECT_EQ(ParseOk({}, {{"ZANTREL_URL", "https://env.example/g"}}).page_url,
            "https://env.example/g");
  // Both sources are set here, so this shows the option winning and not merely being read.
  EXPECT_EQ(ParseOk({"--url", "http://cli.example:8080/"},
                    {{"ZANTREL_URL", "https://env.example/"}})
                .page_url,
            "http://cli.example:8080/");
  // Empty or non-UTF-8 environment values do not count.
  EXPECT_EQ(ParseOk({}, {{"ZANTREL_URL", ""}}).page_url, std::string(kBuiltInProductUrl));
  // The bad byte makes the lookup fall back to the built-in address. The same byte in an argument
  // read as text would be an error.
  EXPECT_EQ(ParseOk({}, {{"ZANTREL_URL", "https://\xff/"}}).page_url,
            std::string(kBuiltInProductUrl));
}

TEST(ParseOptionsTest, ProductModeTakesFreeArgumentsAsScriptArguments) {
  // The leading -- is the first free argument, which selects the product although others follow;
  // it is then dropped from the script arguments.
  Options o = ParseOk({"--", "a", "b"});
  EXPECT_TRUE(o.product);
  EXPECT_EQ(o.script_args, (std::vector<std::string>{"a", "b"}));

  // --product wins over a script path and over --wire.
  o = ParseOk({"--product", "game.js", "--wire", "x.html"});
  EXPECT_TRUE(o.product);
  EXPECT_EQ(o.page_url, std::string(kBuiltInProductUrl));
  EXPECT_TRUE(o.script.empty());
  // --wire and its value were consumed by their query, so only game.js is left over, and it is an
  // argument here, not the script.
  EXPECT_EQ(o.script_args, (std::vector<std::string>{"game.js"}));

  // The empty pieces on both sides of the commas are skipped, so this value counts as plain
  // -rayquery. --no-launcher is accepted because no script is given.
  o = ParseOk({"--no-launcher", "--safe-mode", "2", "--caps", ",-rayquery,", "--data", "/d"});
  EXPECT_TRUE(o.no_launcher);
  EXPECT_EQ(o.safe_mode, 2);
  EXPECT_TRUE(o.no_ray_query);
  EXPECT_EQ(o.data, std::filesystem::path("/d"));
}

// The script comes first, so the -- that follows it does not select the product. Each -- is
// removed, not just the first, which means a script cannot receive one.
TEST(ParseOptionsTest, EveryDoubleDashIsDroppedFromScriptArguments) {
  const Options o = ParseOk({"game.js", "--", "x", "--", "y"});
  EXPECT_EQ(o.script, "game.js");
  EXPECT_EQ(o.script_args, (std::vector<std::string>{"x", "y"}));
}

// Known options are taken out with their values wherever they stand, and the rest keeps its order.
TEST(ParseOptionsTest, OptionsStandAnywhereAndUnknownOnesStayFree) {
  Options o = ParseOk({"game.js", "--frames", "10", "arg", "--size", "800x600", "--more"});
  EXPECT_EQ(o.script, "game.js");
  EXPECT_EQ(o.frames, 10u);
  EXPECT_EQ(o.width, 800u);
  EXPECT_EQ(o.height, 600u);
  EXPECT_EQ(o.script_args, (std::vector<std::string>{"arg", "--more"}));

  // An unrecognised option standing first becomes the script path.
  o = ParseOk({"--foo", "game.js"});
  EXPECT_EQ(o.script, "--foo");
  EXPECT_EQ(o.script_args, (std::vector<std::string>{"game.js"}));

  // A value joined with "=" is not an option.
  o = ParseOk({"--frames=5", "game.js"});
  // The whole text is compared with the option name, so --frames=5 stays free and, standing first,
  // is taken as the script.
  EXPECT_EQ(o.script, "--frames=5");
  EXPECT_FALSE(o.frames);
}

// --out is queried before --sl, so it takes --sl as its path and nothing is left for the later
// query to find.
TEST(ParseOptionsTest, ValueIsTheNextArgumentEvenWhenItLooksLikeAnOption) {
  const Options o = ParseOk({"--out", "--sl", "game.js"});
  EXPECT_EQ(o.out, std::filesystem::path("--sl"));
  EXPECT_FALSE(o.sl);
}

// The first --frames leaves together with its value 1. The second pair and the second --fullscreen
// stay behind in their order and reach the script as arguments.
TEST(ParseOptionsTest, OnlyTheFirstOccurrenceOfAnOptionIsTaken) {
  const Options o = ParseOk({"game.js", "--fullscreen", "--fullscreen", "--frames", "1",
                             "--frames", "2"});
  EXPECT_TRUE(o.fullscreen);
  EXPECT_EQ(o.frames, 1u);
  EXPECT_EQ(o.script_args, (std::vector<std::string>{"--fullscreen", "--frames", "2"}));
}

TEST(ParseOptionsTest, PathsKeepBytesThatAreNotUtf8) {
  const Options o = ParseOk({"--out", "r\xff.json", "game.js"});
  // Comparing native() with a narrow string needs a platform whose paths are stored as char.
  EXPECT_EQ(o.out->native(), "r\xff.json");
}

// The number parser accepts a leading plus, so +7 is read as 7.
TEST(ParseOptionsTest, SizeAndNumbers) {
  Options o = ParseOk({"--size", "1280x720", "--frames", "+7", "--latency", "3", "game.js"});
  EXPECT_EQ(o.width, 1280u);
  EXPECT_EQ(o.height, 720u);
  EXPECT_EQ(o.frames, 7u);
  EXPECT_EQ(o.latency, 3u);
  // A zero size passes: the check only asks that both halves are numbers.
  EXPECT_EQ(ParseOk({"--size", "0x0", "game.js"}).width, 0u);
}

// The dropped values are no errors: each line parses and just leaves the cap unset, the same as
// not giving the option.
TEST(ParseOptionsTest, FpsCapIsKeptOnlyAboveZero) {
  EXPECT_FALSE(ParseOk({"--fps-cap", "0", "game.js"}).fps_cap);
  EXPECT_FALSE(ParseOk({"--fps-cap", "-5", "game.js"}).fps_cap);
  EXPECT_FALSE(ParseOk({"--fps-cap", "nan", "game.js"}).fps_cap);
  // Exact equality works because the text and the literal both round to the same nearest double.
  EXPECT_EQ(ParseOk({"--fps-cap", "59.94", "game.js"}).fps_cap, 59.94);
}

TEST(ParseOptionsTest, FrameGenerationTurnsFsrOn) {
  // --swapchain own is needed, since --fg on the default surface is refused.
  const Options o = ParseOk({"--fg", "new", "--swapchain", "own", "game.js"});
  EXPECT_EQ(o.fg, FgVariant::kNew);
  EXPECT_TRUE(o.fsr);
  EXPECT_EQ(ParseOk({"--fg", "wrap", "--swapchain", "own", "g.js"}).fg, FgVariant::kWrap);
  EXPECT_EQ(ParseOk({"--fg", "hwnd", "--swapchain", "own", "g.js"}).fg, FgVariant::kHwnd);
}

// Each option gets a value other than its default where it has one, so a value that is not stored
// would show. --swapchain own lets --sl and --hud pass their checks in script mode.
TEST(ParseOptionsTest, SwitchesAndTexts) {
  const Options o = ParseOk({"g.js", "--swapchain", "own", "--sl", "--xess", "--hud", "h.html?x=1",
                             "--hud-data", "hd", "--reflex", "boost", "--pace", "off",
                             "--crash-test", "seh", "--fg-capture", "cap", "--present", "mailbox",
                             "--adapter", "low", "--dxc", "/opt/dxc.so", "--background"});
  EXPECT_TRUE(o.sl && o.xess && o.background);
  EXPECT_EQ(o.hud, "h.html?x=1");
  EXPECT_EQ(o.hud_data, std::filesystem::path("hd"));
  EXPECT_EQ(o.reflex, 2u);
  EXPECT_FALSE(o.pace_auto);
  EXPECT_EQ(o.crash_test, "seh");
  EXPECT_EQ(o.fg_capture, "cap");
  EXPECT_EQ(o.present, "mailbox");
  EXPECT_EQ(o.adapter, "low");
  EXPECT_EQ(o.dxc, std::filesystem::path("/opt/dxc.so"));
  EXPECT_EQ(ParseOk({"--reflex", "off", "g.js"}).reflex, 0u);
}

// true does not count as set; of the three values tried, only the text 1 turns the background run
// on.
TEST(ParseOptionsTest, BackgroundFromTheEnvironmentOnlyWhenExactlyOne) {
  EXPECT_TRUE(ParseOk({"g.js"}, {{"ZANTREL_BACKGROUND", "1"}}).background);
  EXPECT_FALSE(ParseOk({"g.js"}, {{"ZANTREL_BACKGROUND", "true"}}).background);
  EXPECT_FALSE(ParseOk({"g.js"}, {{"ZANTREL_BACKGROUND", "0"}}).background);
}

TEST(ParseOptionsTest, PageModeOptions) {
  // --wire-args takes a single argument, so --x --y arrives as one text and is not split.
  // --wire-init gathers each of its occurrences, unlike options that take only the first.
  const Options o = ParseOk({"--wire", "page.html?a=1", "--wire-ring", "128", "--wire-native",
                             "--wire-args", "--x --y", "--wire-init", "a.js", "--wire-init", "b.js",
                             "--wire-console", "--wire-shot", "s.bmp", "extra"});
  EXPECT_FALSE(o.product);
  EXPECT_EQ(o.page_url, "page.html?a=1");
  EXPECT_EQ(o.hud, o.page_url);
  EXPECT_EQ(o.swapchain, "own");
  EXPECT_EQ(o.wire_ring_mb, 128u);
  EXPECT_TRUE(o.wire_native && o.wire_console);
  EXPECT_EQ(o.wire_args, "--x --y");
  EXPECT_EQ(o.wire_init, (std::vector<std::filesystem::path>{"a.js", "b.js"}));
  EXPECT_EQ(o.wire_shot, std::filesystem::path("s.bmp"));
  EXPECT_TRUE(o.script.empty());
  // With a page there is no script, so the first free argument already belongs to the script
  // arguments.
  EXPECT_EQ(o.script_args, (std::vector<std::string>{"extra"}));
}

// args are added after --wire page.html; cross is the input for the adapter check, and the last
// three fields are the expected results.
struct TickCase {
  std::vector<std::string> args;
  bool cross;
  bool wire_pipe;
  bool pipe_fifo_auto;
  uint32_t latency;
};

// Marks the cross-adapter rows, because two rows can have the same arguments and differ only in
// that.
void PrintTo(const TickCase& c, std::ostream* os) {
  *os << "[" << Joined(c.args) << (c.cross ? "] cross" : "]");
}

class PageTickTest : public testing::TestWithParam<TickCase> {};

// Builds a page command line for each row and checks the two pipelining settings together with the
// latency, as the latency default is derived from them.
TEST_P(PageTickTest, DerivesPipeliningAndLatency) {
  const TickCase& c = GetParam();
  std::vector<std::string> args = {"--wire", "page.html"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  // The variable is set to 0 or 1 in each row, so the adapter answer is fixed by the table. The
  // last check confirms that it arrived.
  const Options o = ParseOk(args, {{"ZANTREL_CROSS", c.cross ? "1" : "0"}});
  EXPECT_EQ(o.wire_pipe, c.wire_pipe);
  EXPECT_EQ(o.pipe_fifo_auto, c.pipe_fifo_auto);
  EXPECT_EQ(o.latency, c.latency);
  EXPECT_EQ(o.cross_adapter, c.cross);
}

// Traced for mailbox on one adapter: host ticks, auto and a present mode other than fifo set
// wire_pipe, and pipelining without --latency gives 2, or 3 across adapters. With --wire-raf page
// both settings are false and the latency is 1, even across adapters. --latency 4 on fifo keeps
// the automatic setting, being at least 2, and is used as given instead of 3. --latency 1 turns it
// off.
INSTANTIATE_TEST_SUITE_P(
    Cases, PageTickTest,
    testing::Values(TickCase{{}, false, false, true, 2},  // fifo, auto: pipelined at latency 2
                    TickCase{{}, true, false, true, 3},
                    TickCase{{"--present", "mailbox"}, false, true, false, 2},
                    TickCase{{"--present", "mailbox"}, true, true, false, 3},
                    TickCase{{"--wire-raf", "page"}, false, false, false, 1},
                    TickCase{{"--wire-raf", "page", "--present", "immediate"}, true, false, false,
                             1},
                    TickCase{{"--latency", "1"}, false, false, false, 1},
                    TickCase{{"--latency", "4"}, true, false, true, 4},
                    TickCase{{"--wire-pipe", "on"}, false, true, false, 2},
                    TickCase{{"--wire-pipe", "off", "--present", "mailbox"}, false, false, false,
                             1}));

// Mailbox and the cross-adapter variable would both matter for a page. Here the page branch is
// skipped, so they change nothing and only the explicit latency is kept.
TEST(ParseOptionsTest, WithoutAPageTheTickSettingsStayOff) {
  const Options o = ParseOk({"g.js", "--present", "mailbox", "--latency", "2"},
                            {{"ZANTREL_CROSS", "1"}});
  EXPECT_FALSE(o.wire_pipe || o.pipe_fifo_auto || o.cross_adapter);
  EXPECT_EQ(o.latency, 2u);
}

// Calls ProductUrl directly, which only chooses the source. Whether the address has a usable
// origin is checked later, in ParseOptions.
TEST(ProductUrlTest, OptionThenEnvironment) {
  EXPECT_EQ(ProductUrl(std::string("https://a/"), FakeEnv({{"ZANTREL_URL", "https://b/"}})),
            "https://a/");
  EXPECT_EQ(ProductUrl(std::nullopt, FakeEnv({{"ZANTREL_URL", "https://b/"}})), "https://b/");
  // With neither source the result is nullopt; the built-in address is filled in by ParseOptions,
  // not here.
  EXPECT_EQ(ProductUrl(std::nullopt, FakeEnv({})), std::nullopt);
}

}  // namespace
}  // namespace zantrel_host
