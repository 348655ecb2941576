// The committed generated files are what their tables give, and the generator's table checks.
#include "kestrine/gen/webidl_gen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace kestrine::gen {
namespace {

// Tests the generator against the source tree and against small tables written inline. The tree
// tests load files through Read, regenerate in memory and compare, and hold features.table against
// the enumerators in the Dawn header. The inline tests send their text through ParseTable, some
// also through Generate, and look at messages, member order, paths and fragments of output. Read
// gives an empty string for a file it cannot open, so a missing file shows up as a failed check in
// the caller.
std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Every table in kestrine/gen, so a table added later is checked without touching this test.
std::vector<std::string> TableNames() {
  std::vector<std::string> names;
  for (const auto& entry :
       std::filesystem::directory_iterator(std::string(KESTRINE_SOURCE_DIR) + "/gen")) {
    if (entry.path().extension() == ".table") names.push_back(entry.path().stem().string());
  }
  // Directory iteration has no specified order; sorting keeps the parameterized tests in the same
  // order on every machine.
  std::sort(names.begin(), names.end());
  return names;
}

// A table the scan misses would simply have no regeneration test, with nothing failing. Two known
// names show that the scan looks in the right folder and strips the extension.
TEST(CommittedOutputTest, TablesAreFound) {
  std::vector<std::string> names = TableNames();
  EXPECT_NE(std::find(names.begin(), names.end(), "webidl_shared"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "features"), names.end());
}

class CommittedOutputTest : public ::testing::TestWithParam<std::string> {};

TEST_P(CommittedOutputTest, RegeneratingChangesNothing) {
  const std::string name = GetParam();
  const std::string table_text = Read(std::string(KESTRINE_SOURCE_DIR) + "/gen/" + name + ".table");
  ASSERT_FALSE(table_text.empty());
  auto table = ParseTable(table_text);
  ASSERT_TRUE(table.ok()) << table.error().Text();
  // The origin is printed in the outputs' first line, so it must be spelled as it was when the
  // committed files were generated, or the comparison fails on that line alone.
  auto files = Generate(*table, "kestrine/gen/" + name + ".table");
  ASSERT_TRUE(files.ok()) << files.error().Text();
  // With no files the loop below would compare nothing and the test would pass.
  ASSERT_FALSE(files->empty());
  for (const OutputFile& file : *files) {
    // Output paths are relative to the project folder, not to the folder that holds the tables,
    // hence the other root.
    const std::string path = std::string(ZANTREL_SOURCE_DIR) + "/" + file.path;
    EXPECT_EQ(Read(path), file.contents)
        << path << " is out of date: build the target kestrine_regen";
  }
}

// The table's stem becomes the test's name suffix, and GoogleTest accepts only ASCII letters,
// digits and underscores there; a table named with a hyphen would not do.
INSTANTIATE_TEST_SUITE_P(Tables, CommittedOutputTest, ::testing::ValuesIn(TableNames()),
                         [](const auto& info) { return info.param; });

TEST(FeatureTableTest, ListsEveryFeatureOfThisDawn) {
  auto table = ParseTable(Read(std::string(KESTRINE_SOURCE_DIR) + "/gen/features.table"));
  ASSERT_TRUE(table.ok()) << table.error().Text();
  std::set<std::string> listed;
  for (const Feature& f : table->features) {
    // Features without a Dawn counterpart have an empty suffix and stay out of the comparison.
    if (!f.dawn.empty()) listed.insert(f.dawn);
  }
  const std::string header = Read(std::string(ZANTREL_SOURCE_DIR) + "/platform/gpu/webgpu_gen.h");
  // Requiring the hexadecimal value after the name picks out the enumerators' definitions and
  // passes over other mentions of the type.
  std::regex entry(R"(WGPUFeatureName_(\w+) = 0x)");
  std::set<std::string> dawn;
  for (auto it = std::sregex_iterator(header.begin(), header.end(), entry);
       it != std::sregex_iterator(); ++it) {
    // Force32 only fixes the width of the C enumeration; it is not a feature.
    if ((*it)[1] != "Force32") dawn.insert((*it)[1]);
  }
  // Catches a header that was not read or no longer fits the pattern, before the comparison prints
  // a long, misleading difference.
  ASSERT_GT(dawn.size(), 70u);
  // Set equality fails both for a Dawn feature the table lacks and for a listed one Dawn no longer
  // has.
  EXPECT_EQ(listed, dawn);
}

TEST(GeneratorTest, ChecksItsTables) {
  struct Case {
    const char* text;
    const char* error;  // a part of the message, or "" for a table that parses
  } cases[] = {
      {"output x\ndictionary D\n  b required long\n  a optional DOMString\n", ""},
      {"dictionary D\n  a required long\n", "no output line"},
      {"output x\ndictionary D\n  a sometimes long\n", "a member needs a shape"},
      {"output x\ndictionary D\n  a required wibble wobble\n", "unknown type"},
      {"output x\ndictionary D\n  a required long\n  a optional long\n", "lists 'a' twice"},
      {"output x\nenum E\n  one\n  one\n", "lists 'one' twice"},
      {"output x\nenum E\n  one One\n  two-x TwoX\n", ""},
      {"output x\nenum E\n  one One\n  two\n", "on every value of E or on none"},
      {"output x\nenum E\n  one\n  two Two\n", "on every value of E or on none"},
      {"output x\nenum E\n  one On-e\n", "bad display name"},
      {"output x\nenum E\n  one One Uno\n", "one enum value per line"},
      {"output x\n  stray\n", "outside an enum, dictionary or dawn block"},
      {"output x\ndictionary D\n  a default(1 long\n", "unbalanced"},
      {"output x\ndictionary D\n  a required [Clamp] double\n", "integer options"},
      {"output x\nfeature a webgpu 0 -\nfeature b webgpu 0 -\n", "its bit is taken"},
      {"output x\nfeature a word 0 -\n", "native or webgpu"},
      {"output x\ndawn N WGPUAddressMode\n  repeat Repeat\n  clamp -\n", ""},
      {"output x\ndawn N WGPUAddressMode\n  repeat\n", "the name and the Dawn value"},
      {"output x\ndawn N WGPUAddressMode\n  repeat Re-peat\n", "bad Dawn value"},
      {"output x\ndawn N WGPUAddressMode\n  a A\n  a B\n", "lists 'a' twice"},
      {"output x\ndawn N\n  a A\n", "the implementation's type"},
      {"output x\ndawn N WGPUAddressMode\n", "has no names"},
  };
  for (const Case& c : cases) {
    auto table = ParseTable(c.text);
    if (std::string(c.error).empty()) {
      // The streamed text is evaluated only when the check fails, so error() is not called on a
      // table that parsed.
      EXPECT_TRUE(table.ok()) << c.text << table.error().Text();
    } else {
      ASSERT_FALSE(table.ok()) << c.text;
      EXPECT_NE(table.error().message.find(c.error), std::string::npos)
          << c.text << " -> " << table.error().message;
    }
  }
  // Members come out in code-point order whatever the table's order.
  auto table = ParseTable("output x\ndictionary D\n  b required long\n  B optional long\n"
                          "  a default(3) long\n");
  ASSERT_TRUE(table.ok());
  std::string order;
  for (const Member& m : table->dictionaries[0].members) order += m.name;
  // Upper case sorts first by code point: B is 0x42, a 0x61 and b 0x62, so b, B, a becomes B, a,
  // b.
  EXPECT_EQ(order, "Bab");
}

// Enumerations and features go to the V8-free vocabulary, converters and dictionaries to the
// binding; the vocabulary's files never reach for the script engine.
TEST(GeneratorTest, SplitsTheVocabularyFromTheBinding) {
  struct Case {
    const char* text;
    std::vector<std::string> paths;
  } cases[] = {
      {"output e\nenum E\n  one\n",
       {"webgpu/e_gen.h", "webgpu/e_gen.cc", "kestrine/e_gen.h", "kestrine/e_gen.cc"}},
      {"output f\nfeature a webgpu 0 -\n", {"webgpu/f_gen.h", "webgpu/f_gen.cc"}},
      {"output d\ndictionary D\n  a required long\n", {"kestrine/d_gen.h", "kestrine/d_gen.cc"}},
      {"output n\ndawn N WGPUAddressMode\n  repeat Repeat\n", {"webgpu/n_gen.h", "webgpu/n_gen.cc"}},
  };
  for (const Case& c : cases) {
    auto table = ParseTable(c.text);
    ASSERT_TRUE(table.ok()) << c.text << table.error().Text();
    auto files = Generate(*table, "t.table");
    ASSERT_TRUE(files.ok()) << c.text << files.error().Text();
    std::vector<std::string> paths;
    for (const OutputFile& file : *files) {
      paths.push_back(file.path);
      if (file.path.starts_with("webgpu/")) {
        // The search covers the whole text, comments included, so the origin passed to Generate
        // must not contain these letters either.
        EXPECT_EQ(file.contents.find("v8"), std::string::npos) << file.path;
        EXPECT_EQ(file.contents.find("#include \"kestrine/"), std::string::npos) << file.path;
        EXPECT_NE(file.contents.find("namespace zwebgpu {"), std::string::npos) << file.path;
      }
    }
    // Comparing vectors checks the order too: vocabulary before binding, header before source.
    EXPECT_EQ(paths, c.paths) << c.text;
  }
  // The binding names the vocabulary's enumeration and converts it.
  auto table = ParseTable("output e\nenum E\n  one\n");
  ASSERT_TRUE(table.ok());
  auto files = Generate(*table, "t.table");
  ASSERT_TRUE(files.ok());
  // Index 2 is the binding's header, as the four paths of the enum case above show; 0 is the
  // vocabulary's header.
  const std::string& binding = (*files)[2].contents;
  EXPECT_NE(binding.find("#include \"webgpu/e_gen.h\""), std::string::npos);
  EXPECT_NE(binding.find("using zwebgpu::E;"), std::string::npos);
  EXPECT_NE(binding.find("Converted<E> ConvertE("), std::string::npos);
  EXPECT_EQ((*files)[0].contents.find("ConvertE"), std::string::npos);
  // Names map onto the implementation's enumerators by their names; `-` is none.
  table = ParseTable("output n\ndawn N WGPUAddressMode\n  repeat Repeat\n  clamp -\n");
  ASSERT_TRUE(table.ok());
  // This assignment replaces the files that the reference binding points into, so binding must not
  // be used from here on.
  files = Generate(*table, "t.table");
  ASSERT_TRUE(files.ok());
  // The rows are looked for in the vocabulary's source file, index 1, not in its header.
  const std::string& rows = (*files)[1].contents;
  EXPECT_NE(rows.find("{\"repeat\", WGPUAddressMode_Repeat}"), std::string::npos) << rows;
  EXPECT_NE(rows.find("{\"clamp\", std::nullopt}"), std::string::npos) << rows;
}

TEST(GeneratorTest, EnumeratorNames) {
  // Only the first letter of each hyphen-separated part is raised, so unorm inside rgba8unorm
  // stays in lower case.
  EXPECT_EQ(EnumeratorName("rgba8unorm-srgb"), "kRgba8unormSrgb");
  // The leading k also makes a value that starts with a digit a valid C++ identifier.
  EXPECT_EQ(EnumeratorName("2d-array"), "k2dArray");
  EXPECT_EQ(EnumeratorName("astc-10x10-unorm"), "kAstc10x10Unorm");
  EXPECT_EQ(EnumeratorName("auto"), "kAuto");
}

}  // namespace
}  // namespace kestrine::gen
