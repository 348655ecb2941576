// Report ids, scrubbing, the report file and its atomic replacement, the listing, the reading of
// earlier reports and the page's acknowledgement.
#include "host/src/product/crash_report.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "host/src/product/test_crash_folder.h"

namespace zantrel_host {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

fs::path Folder() { return testing_files::TestCrashFolder("crash_report"); }

// Emptying the folder first keeps files from an earlier run out of the listings, which the tests
// compare exactly.
fs::path Fresh(const std::string& name) {
  const fs::path dir = Folder() / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// The temporary stream is destroyed at the end of the statement, which flushes and closes the file
// before the code under test opens it.
void Write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A stand-alone environment for the scrubbing tests: it answers to HOME and gives nullopt for
// other names, so the real environment has no say. The value is captured by copy because the
// lookup outlives the parameter.
EnvLookup Home(std::string value) {
  return [value](std::string_view name) -> std::optional<std::string> {
    if (name == "HOME") return value;
    return std::nullopt;
  };
}

TEST(CrashReport, IdIsTheUtcTimeAndKind) {
  // 1741320306007 ms after the epoch is 2025-03-07 04:05:06.007 UTC; the last three digits become
  // the "-007-" part.
  EXPECT_EQ(CrashReportId(1741320306007, "panic"), "20250307-040506-007-panic");
  // A time before the epoch is raised to zero, milliseconds included, rather than giving a 1969
  // date.
  EXPECT_EQ(CrashReportId(-5, "seh"), "19700101-000000-000-seh");
}

TEST(CrashReport, ScrubReplacesTheHomeFolder) {
  EXPECT_EQ(ScrubUserProfile("/home/player/game/x.json", Home("/home/player")), "~/game/x.json");
  // Both occurrences are replaced, the one at the very end of the text too.
  EXPECT_EQ(ScrubUserProfile("a /home/player b /home/player", Home("/home/player")), "a ~ b ~");
  // Unescaped, the text is C:\\Users\\p1\\a, with backslashes doubled as in JSON source, while the
  // home folder has single ones. The doubled form must match as well, and the rest of the path
  // keeps its doubling.
  EXPECT_EQ(ScrubUserProfile("C:\\\\Users\\\\p1\\\\a", Home("C:\\Users\\p1")), "~\\\\a");
  EXPECT_EQ(ScrubUserProfile("C:/Users/p1/a", Home("C:\\Users\\p1")), "~/a");
  EXPECT_EQ(ScrubUserProfile("/ab/c", Home("/ab")), "/ab/c");  // 3 bytes: unchanged
  EXPECT_EQ(ScrubUserProfile("/ab/c", [](std::string_view) { return std::nullopt; }), "/ab/c");
}

TEST(CrashReport, TablesAndFrameTexts) {
  EXPECT_EQ(CrashCodeName(0xC0000005), "EXCEPTION_ACCESS_VIOLATION");
  EXPECT_EQ(CrashCodeName(0xE06D7363), "C++ exception");
  // A code without a name gives an empty string, so callers can store the result without a check.
  EXPECT_EQ(CrashCodeName(0xC0000008), "");
  EXPECT_EQ(FailedProcessName(1), "renderer");
  EXPECT_EQ(FailedProcessName(6), "gpu");
  // With a module the text is relative to its base: 0x401f - 0x4000 = 0x1f. Without one, the
  // absolute address is printed.
  EXPECT_EQ(FrameText(0x401f, std::string("host"), 0x4000), "host+0x1f");
  EXPECT_EQ(FrameText(0x401f, std::nullopt, 0), "0x401f");
}

TEST(CrashReport, BaseHasTheCommonMembersInOrder) {
  Folder();
  const CrashReportBase base = MakeCrashReportBase("panic");
  std::vector<std::string> keys;
  // ordered_json iterates in insertion order, so this comparison pins the order of the members as
  // well as their names.
  for (const auto& [key, value] : base.report.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "ts", "kind", "version", "gpu", "safeMode", "product", "args", "log"}));
  EXPECT_EQ(base.report["version"], "1.2.3+abc");
  EXPECT_EQ(base.report["log"], Json::array());
  EXPECT_EQ(base.id.substr(base.id.size() - 6), "-panic");
}

TEST(CrashReport, WriteReplacesTheFileWhole) {
  const CrashReportBase base = MakeCrashReportBase("seh");
  const fs::path path = Folder() / (base.id + ".json");
  // The old file is valid JSON with 4000 bytes of padding. Had the new text been written over it
  // in place, the leftover tail would make the parse below fail.
  Write(path, "{\"old\": true, \"padding\": \"" + std::string(4000, 'x') + "\"}");
  Json report = base.report;
  report["bad"] = std::string("\xff\xfe");  // invalid UTF-8 must not lose the report
  const auto written = WriteCrashReport(base.id, report);
  ASSERT_TRUE(written);
  EXPECT_EQ(*written, path);
  const Json back = Json::parse(Read(path));
  EXPECT_EQ(back["id"], base.id);
  // Two invalid bytes become two U+FFFD characters of three bytes each (EF BF BD), and the rest of
  // the report is kept.
  EXPECT_EQ(back["bad"], "\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_FALSE(fs::exists(path.string() + ".tmp"));
  fs::remove(path);
}

TEST(CrashReport, ListKeepsTheExactExtensionSorted) {
  const fs::path dir = Fresh("list");
  // The match is exact and on the last extension: "c.JSON" differs in case, "d.json.tmp" ends in
  // ".tmp", and ".json" is a bare name without an extension to std::filesystem.
  for (const char* name : {"b.json", "a.json", "c.JSON", ".json", "d.json.tmp", "e.dmp"}) Write(dir / name, "{}");
  // A directory with a matching name is listed too, so a caller can't take an entry for a regular
  // file.
  fs::create_directories(dir / "sub.json");
  const auto files = ListCrashFiles(dir, "json");
  std::vector<std::string> names;
  for (const auto& f : files) names.push_back(f.filename().string());
  EXPECT_EQ(names, (std::vector<std::string>{"a.json", "b.json", "sub.json"}));
  EXPECT_TRUE(ListCrashFiles(dir / "missing", "json").empty());
}

TEST(CrashReport, PendingTakesTheNewestAndSkipsInvalid) {
  const fs::path dir = Fresh("pending");
  for (int i = 1; i <= 5; ++i) Write(dir / ("2025010" + std::to_string(i) + "-000000-000-seh.json"), "{\"n\": " + std::to_string(i) + "}");
  auto entries = PendingCrashReports(dir, 3);
  // The limit of 3 takes days 05, 04 and 03, newest first, which puts n = 3 at index 2.
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0]["id"], "20250105-000000-000-seh");
  EXPECT_EQ(entries[2]["report"]["n"], 3);
  Write(dir / "20250105-000000-000-seh.json", "{not json");
  entries = PendingCrashReports(dir, 3);
  // The broken file still uses up one of the three places: 05, 04 and 03 are picked, 05 fails to
  // parse, and 02 doesn't move up to replace it.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0]["id"], "20250104-000000-000-seh");
}

TEST(CrashReport, PendingCutsLongLogLines) {
  const fs::path dir = Fresh("cut");
  std::string two_byte;
  for (int i = 0; i < 200; ++i) two_byte += "\xC3\xA9";
  // The lengths sit on both sides of the limit: 301 bytes is cut to 300 plus dots, while exactly
  // 300 stays as it is. The number 5 shows that an entry that isn't a string passes through
  // unchanged.
  Json report{{"log", Json::array({std::string(301, 'a'), std::string(300, 'b'), two_byte, 5})}};
  Write(dir / "x.json", report.dump());
  const auto entries = PendingCrashReports(dir, 3);
  ASSERT_EQ(entries.size(), 1u);
  const Json& log = entries[0]["report"]["log"];
  EXPECT_EQ(log[0], std::string(300, 'a') + "...");
  EXPECT_EQ(log[1], std::string(300, 'b'));
  // These are 200 characters in 400 bytes. The line comes back with its characters whole and still
  // gets the dots.
  EXPECT_EQ(log[2], two_byte + "...");
  EXPECT_EQ(log[3], 5);
}

TEST(CrashReport, WebviewReportsNameTheFailedProcess) {
  struct Case {
    Json failure;
    const char* code;
    const char* module;  // null: no "module" member
  };
  // The second failure has no "reason", which is printed as null, and an empty "module", which
  // leaves the member out of the report altogether.
  const Case cases[] = {
      {Json{{"type", "process-failed"}, {"kind", 1}, {"reason", 2}, {"exit", 1}, {"desc", ""}, {"module", "C:/x/render.dll"}},
       "renderer process failed (reason 2, exit 1)", "render.dll"},
      {Json{{"type", "process-failed"}, {"kind", 6}, {"exit", -3}, {"module", ""}}, "gpu process failed (reason null, exit -3)", nullptr},
  };
  Folder();
  for (const Case& c : cases) {
    const auto path = CrashReportWebview(c.failure);
    ASSERT_TRUE(path);
    const Json report = Json::parse(Read(*path));
    EXPECT_EQ(report["kind"], "webview");
    // The failure is kept word for word, full module path included; the report's own "module"
    // holds just the file name.
    EXPECT_EQ(report["failure"], c.failure);
    EXPECT_EQ(report["code"], c.code);
    if (c.module) {
      EXPECT_EQ(report["module"], c.module);
    } else {
      EXPECT_FALSE(report.contains("module"));
    }
    fs::remove(*path);
  }
}

TEST(CrashReport, AckDeletesOnlyAValidId) {
  const fs::path dir = Fresh("ack");
  Write(dir / "20250101-000000-000-seh.json", "{}");
  Write(dir / "x.json", "{}");
  Write(dir / "20250101-000000-000-seh.dmp", "");
  EXPECT_TRUE(CrashAck(dir, "20250101-000000-000-seh"));
  EXPECT_FALSE(fs::exists(dir / "20250101-000000-000-seh.json"));
  // Acknowledging removes the report alone; the minidump of the same id stays until retention
  // drops it.
  EXPECT_TRUE(fs::exists(dir / "20250101-000000-000-seh.dmp"));
  EXPECT_FALSE(CrashAck(dir, "20250101-000000-000-seh"));  // already gone
  EXPECT_FALSE(CrashAck(dir, "../x"));
  EXPECT_FALSE(CrashAck(dir, std::string(64, 'a')));
  EXPECT_FALSE(CrashAck(dir, ""));
  EXPECT_TRUE(fs::exists(dir / "x.json"));
}

}  // namespace
}  // namespace zantrel_host
