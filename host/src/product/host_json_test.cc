/*
 * Exercises the settings file from both ends: what reading and parsing make of good and damaged
 * files, and what saving through a Product leaves on disk. Each test works in its own temporary
 * folder and removes it at the end. The saving tests go through ProductWith, which gives a Product
 * a host file from that folder, and then compare the file's exact text, so order, indentation and
 * untouched members all count.
 */
#include "host/src/product/host_json.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "host/src/command_line/options.h"
#include "host/src/product/messages.h"
#include "host/src/product/product.h"

namespace zantrel_host {
namespace {

namespace fs = std::filesystem;
using Size = WindowPrefs::Size;
using Position = WindowPrefs::Position;

// The process id keeps simultaneous runs apart, and clearing the folder first removes what an
// aborted run with the same id may have left.
fs::path TempFolder(const std::string& name) {
  const fs::path dir =
      fs::temp_directory_path() / ("zantrel_hostjson_" + name + "_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// Read in binary so that comparisons see the exact bytes.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(HostJsonTest, ReadAndParseWindowPrefs) {
  const fs::path dir = TempFolder("read");
  const WindowPrefs defaults;  // borderless, nothing known
  // Builds an expected value from the defaults, so a row states only what differs from them.
  auto with = [](auto change) {
    WindowPrefs prefs;
    change(prefs);
    return prefs;
  };
  struct Case {
    const char* file;  // nullptr: no file
    // Tells the reader's result from the parser's: {"window": 5} is kept as content although the
    // parser finds only defaults in it, while "[]" is already dropped on reading.
    bool empty_object;
    std::optional<WindowPrefs> want;
  };
  // Several rows sit right at a limit: 639 is one below the smallest exclusive width, and 199 one
  // below the smallest window height. 4294967616 is 2^32 + 320, which would pass as 320 if it were
  // cut to 32 bits before the check.
  const Case cases[] = {
      {nullptr, true, std::nullopt},
      {"[]", true, std::nullopt},
      {"\"x\"", true, std::nullopt},
      {"{\"window\": {}} x", true, std::nullopt},
      {"{\"window\": {\"mode\": \"windowed\", \"a\": \"\xff\"}}", true, std::nullopt},
      {"{}", true, std::nullopt},
      {"{\"window\": {}}  \n", false, defaults},
      {"{\"window\": 5}", false, defaults},
      {"{\"window\": {\"fullscreen\": false}}", false,
       with([](auto& p) { p.mode = SavedWindowMode::kWindowed; })},
      {"{\"window\": {\"fullscreen\": true}}", false, defaults},
      {"{\"window\": {\"mode\": \"Borderless\", \"fullscreen\": false}}", false,
       with([](auto& p) { p.mode = SavedWindowMode::kWindowed; })},
      {"{\"window\": {\"mode\": \"exclusive\", \"fullscreen\": false}}", false,
       with([](auto& p) { p.mode = SavedWindowMode::kExclusive; })},
      {"{\"window\": {\"vm\": [639, 480]}}", false, defaults},
      {"{\"window\": {\"vm\": [1920.0, 1080.0]}}", false, defaults},
      {"{\"window\": {\"vm\": [1920]}}", false, defaults},
      {"{\"window\": {\"vm\": [-1920, 1080]}}", false, defaults},
      {"{\"window\": {\"vm\": [1920, 1080, 60]}}", false,
       with([](auto& p) { p.exclusive_mode = Size{1920, 1080}; })},
      {"{\"window\": {\"x\": -1200, \"y\": 40}}", false,
       with([](auto& p) { p.position = Position{-1200, 40}; })},
      {"{\"window\": {\"x\": -1200}}", false, defaults},
      {"{\"window\": {\"x\": 1.5, \"y\": 40}}", false, defaults},
      {"{\"window\": {\"w\": 320, \"h\": 199}}", false, defaults},
      {"{\"window\": {\"w\": 320, \"h\": 200}}", false,
       with([](auto& p) { p.size = Size{320, 200}; })},
      {"{\"window\": {\"w\": 4294967616, \"h\": 200}}", false, defaults},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file ? c.file : "no file");
    // The row with no file needs this, and no row may see the text of the one before.
    fs::remove(dir / "host.json");
    // The temporary stream closes at the end of this statement, so the text is in the file before
    // ReadHostJson opens it.
    if (c.file) std::ofstream(dir / "host.json", std::ios::binary) << c.file;
    const HostJson host = ReadHostJson(dir);
    EXPECT_EQ(host.path, dir / "host.json");
    ASSERT_TRUE(host.content.is_object());
    EXPECT_EQ(host.content.empty(), c.empty_object);
    EXPECT_EQ(ParseWindowPrefs(host), c.want);
  }
  fs::remove_all(dir);
}

// A product record in script mode with `host` loaded as its host file.
Product ProductWith(std::vector<std::string> args, EnvLookup env, HostJson host) {
  auto options = ParseOptions(std::move(args), env);
  // An ASSERT macro cannot be used here because it returns without a value, and this function
  // returns a Product.
  EXPECT_TRUE(options.ok());
  testing::internal::CaptureStderr();  // the version line
  Product product = Product::Open(*options);
  testing::internal::GetCapturedStderr();
  // From here on, saves go to the path inside `host`, which the tests point into their temporary
  // folder.
  product.set_host_file(std::move(host));
  return product;
}

// Knows a single variable; every other name reads as unset. The lambda copies `background` because
// it outlives this call.
EnvLookup Env(std::optional<std::string> background) {
  return [background](std::string_view name) -> std::optional<std::string> {
    if (name == "ZANTREL_BACKGROUND") return background;
    return std::nullopt;
  };
}

TEST(HostJsonTest, SavingTheWindowKeepsOtherMembersInTheirPlace) {
  const fs::path dir = TempFolder("save");
  // The window section stands between two others, so a save that moved it to the end would show.
  std::ofstream(dir / "host.json") << R"({"foo": {"k": [1, 2]}, "window": {"mode": "exclusive"}, "guard": {"fails": 0}})";
  Product product = ProductWith({"game.js"}, Env(std::nullopt), ReadHostJson(dir));
  WindowPrefs state;
  state.mode = SavedWindowMode::kWindowed;
  state.position = Position{-5, 7};
  state.size = Size{800, 600};
  product.SaveWindowState(state);
  // The new section replaces the old one as a whole. There is no "vm" because the state has no
  // exclusive size, and the text ends without a line break.
  EXPECT_EQ(ReadFile(dir / "host.json"), R"({
  "foo": {
    "k": [
      1,
      2
    ]
  },
  "window": {
    "mode": "windowed",
    "fullscreen": false,
    "x": -5,
    "y": 7,
    "w": 800,
    "h": 600
  },
  "guard": {
    "fails": 0
  }
})");
  EXPECT_FALSE(fs::exists(dir / "host.json.tmp"));
  EXPECT_EQ(ParseWindowPrefs(ReadHostJson(dir)), state);

  // A file without a window section gets it at the end.
  std::ofstream(dir / "host.json", std::ios::trunc) << R"({"foo": 1})";
  // A new product, so that the save starts from the rewritten file and not from the content loaded
  // earlier.
  Product fresh = ProductWith({"game.js"}, Env(std::nullopt), ReadHostJson(dir));
  WindowPrefs exclusive;
  exclusive.mode = SavedWindowMode::kExclusive;
  exclusive.exclusive_mode = Size{1920, 1080};
  fresh.SaveWindowState(exclusive);
  const HostJson saved = ReadHostJson(dir);
  // "fullscreen" is true for the exclusive mode too, and "x", "y", "w" and "h" are left out
  // because the state does not know them.
  EXPECT_EQ(saved.content.dump(),
            R"({"foo":1,"window":{"mode":"exclusive","fullscreen":true,"vm":[1920,1080]}})");
  fs::remove_all(dir);
}

TEST(HostJsonTest, ABackgroundRunLeavesTheWindowSectionAlone) {
  const fs::path dir = TempFolder("background");
  const std::string text = R"({"window": {"mode": "exclusive", "fullscreen": true}})";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::optional<std::string> variable;
  };
  // The option and the variable must each be enough alone to make the run a background one.
  const Case cases[] = {{"--background", {"game.js", "--background"}, std::nullopt},
                        {"ZANTREL_BACKGROUND=1", {"game.js"}, "1"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Written anew for each case, so that one case cannot affect the next.
    std::ofstream(dir / "host.json", std::ios::trunc) << text;
    Product product = ProductWith(c.args, Env(c.variable), ReadHostJson(dir));
    WindowPrefs windowed;
    // Differs from the mode in the file, so a save that did go through would change the compared
    // text.
    windowed.mode = SavedWindowMode::kWindowed;
    product.SaveWindowState(windowed);
    EXPECT_EQ(ReadFile(dir / "host.json"), text);
  }
  fs::remove_all(dir);
}

TEST(HostJsonTest, FailuresPrintTheCannotWriteLineAndKeepTheFile) {
  const fs::path dir = TempFolder("fail");
  const std::string text = R"({"foo": 1, "window": {"mode": "windowed"}})";
  std::ofstream(dir / "host.json") << text;
  const HostJson good = ReadHostJson(dir);
  Product product = ProductWith({"game.js"}, Env(std::nullopt), good);

  // A string that is not UTF-8 cannot be serialised: nothing is written, not even an empty file.
  HostJson bad = good;
  // The library accepts any bytes when a string is assigned and checks them only when dumping, so
  // the failure comes inside WriteHostJson.
  bad.content["foo"] = "\xff";
  testing::internal::CaptureStderr();
  product.SaveHostJson(bad);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            msg::HostJsonCannotWrite((dir / "host.json").string()) + "\n");
  // The text is serialised before any file is opened, so this failure cannot reach the disk.
  EXPECT_EQ(ReadFile(dir / "host.json"), text);

  // A folder that does not exist.
  HostJson nowhere = good;
  // WriteHostJson does not create folders, so opening the temporary file already fails. The
  // expected message names the final path, not the temporary one.
  nowhere.path = dir / "missing" / "host.json";
  testing::internal::CaptureStderr();
  product.SaveHostJson(nowhere);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            msg::HostJsonCannotWrite(nowhere.path.string()) + "\n");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace zantrel_host
