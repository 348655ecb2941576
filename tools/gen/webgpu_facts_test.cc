// The committed webgpu_gen.h against the library it declares: every fact read off the library's
// build (abi-facts.txt, library-exports.txt in the team's shared folder) must match the header's,
// and every function the header declares must resolve in the library itself.
#include <dlfcn.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tools/gen/c_header_facts.h"

namespace zgen {
namespace {

// A file that cannot be opened or holds nothing gives an empty string rather than an error, so the
// caller has to test for empty, as SetUp does.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Blank lines are dropped and one trailing carriage return is cut first, so a line holding just
// "\r" counts as blank and a list saved with CRLF endings reads the same. A missing file gives an
// empty list, which is why the tests check that the path exists before calling this.
std::vector<std::string> ReadLines(const std::filesystem::path& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

// Gives the word that starts a fact line of this kind, so a failure message can be searched for in
// abi-facts.txt.
const char* KindName(FactKind kind) {
  switch (kind) {
    case FactKind::kCallback: return "cb";
    case FactKind::kConstant: return "const";
    case FactKind::kEnum: return "enum";
    case FactKind::kFlag: return "flag";
    case FactKind::kStruct: return "struct";
    case FactKind::kFunction: return "fn";
  }
  return "?";
}

using FactMap = std::map<std::pair<FactKind, std::string>, std::string>;

// Parses the header anew for each test into header_facts_. A fatal failure in SetUp keeps the test
// body from running, so the bodies can rely on a header that was read, parsed and free of
// duplicate keys.
class WebgpuFactsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string header = ReadFile(ZANTREL_WEBGPU_HEADER);
    ASSERT_FALSE(header.empty()) << "cannot read " << ZANTREL_WEBGPU_HEADER;
    auto facts = ExtractHeaderFacts(header);
    ASSERT_TRUE(facts.ok()) << facts.error().Text();
    for (Fact& fact : *facts) {
      // The key is built before the text is moved out of the fact, and it copies the name, so the
      // failure message below can still print both parts.
      const auto key = std::make_pair(fact.kind, fact.name);
      ASSERT_TRUE(header_facts_.emplace(key, std::move(fact.text)).second)
          << "declared twice: " << KindName(key.first) << " " << key.second;
    }
  }

  // The team's shared folder with the facts of the library's build; a user's clone has none.
  static std::filesystem::path SharedDawnDir() {
    return std::filesystem::path(ZANTREL_SHARED_DIR) / "dawn";
  }

  // Canonical text of each declaration under its kind and name. The kind is part of the key, so
  // two kinds may share a name without counting as a duplicate.
  FactMap header_facts_;
};

TEST_F(WebgpuFactsTest, HeaderMatchesEveryFactOfTheLibrarysBuild) {
  const auto facts_path = SharedDawnDir() / "abi-facts.txt";
  if (!std::filesystem::exists(facts_path)) {
    GTEST_SKIP() << "no " << facts_path << ": the ABI facts live in the team's shared folder";
  }
  FactMap expected;
  for (const std::string& line : ReadLines(facts_path)) {
    // Parsing also normalises the spelling of types, for example `void*` to `void *`, so the texts
    // below can be compared as plain strings.
    auto fact = ParseFactLine(line);
    ASSERT_TRUE(fact.ok()) << fact.error().Text();
    expected.emplace(std::make_pair(fact->kind, fact->name), fact->text);
  }
  // Stops here with one clear message; a cut-off list would otherwise report a failure for each
  // header entry it lacks.
  ASSERT_GT(expected.size(), 1000u) << "abi-facts.txt looks truncated";

  // ADD_FAILURE does not end the test, so one run lists all differences. A renamed function counts
  // as two: its old name is missing from the header and its new one is not in the library's build.
  size_t mismatches = 0;
  for (const auto& [key, text] : expected) {
    const auto it = header_facts_.find(key);
    if (it == header_facts_.end()) {
      ADD_FAILURE() << "missing from the header: " << text;
      ++mismatches;
    } else if (it->second != text) {
      ADD_FAILURE() << "differs:\n  library: " << text << "\n  header:  " << it->second;
      ++mismatches;
    }
  }
  // The fact lines list every entry of each kind, so anything more is a declaration the library
  // does not have.
  for (const auto& [key, text] : header_facts_) {
    if (!expected.contains(key)) {
      ADD_FAILURE() << "not in the library's build: " << text;
      ++mismatches;
    }
  }
  EXPECT_EQ(mismatches, 0u);
}

TEST_F(WebgpuFactsTest, DeclaredFunctionsAreExactlyTheLibrarysExports) {
  const auto exports_path = SharedDawnDir() / "library-exports.txt";
  if (!std::filesystem::exists(exports_path)) {
    GTEST_SKIP() << "no " << exports_path << ": the export list lives in the team's shared folder";
  }
  std::set<std::string> exported;
  for (const std::string& line : ReadLines(exports_path)) exported.insert(line);
  std::set<std::string> declared;
  for (const auto& [key, text] : header_facts_) {
    if (key.first == FactKind::kFunction) declared.insert(key.second);
  }
  // The sets are compared once in each direction, so a failure names the single function and the
  // side that lacks it.
  for (const std::string& name : exported) {
    EXPECT_TRUE(declared.contains(name)) << "exported but not declared: " << name;
  }
  for (const std::string& name : declared) {
    EXPECT_TRUE(exported.contains(name)) << "declared but not exported: " << name;
  }
  // Two equal sets could still both have lost or gained names. This count pins the size and has to
  // be changed together with the header when the library's functions change.
  EXPECT_EQ(declared.size(), 253u);
}

// Needs no shared folder: the library itself answers.
TEST_F(WebgpuFactsTest, EveryDeclaredFunctionResolvesInTheLibrary) {
  // RTLD_NOW binds the undefined functions at load time, so a library with unmet dependencies
  // fails at this call and dlerror tells why. RTLD_LOCAL keeps its symbols from serving libraries
  // loaded later.
  void* library = dlopen(ZANTREL_DAWN_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  size_t functions = 0;
  for (const auto& [key, text] : header_facts_) {
    if (key.first != FactKind::kFunction) continue;
    ++functions;
    EXPECT_NE(dlsym(library, key.second.c_str()), nullptr) << key.second;
  }
  // Without this check a header with no functions would pass, since the loop would have tested
  // nothing.
  EXPECT_GT(functions, 0u);
  dlclose(library);
}

// The canonical form must keep real differences apart while joining spellings of one type.
TEST(CanonicalTypeTest, JoinsSpellingsOfOneTypeOnly) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  // The first four rows differ in spacing, the place of const, the struct keyword and the
  // WGPU_NULLABLE marker, none of which changes the type. The last three differ in a const, a
  // pointer level and an integer width, which do.
  const Case cases[] = {
      {"void*", "void *", true},
      {"const char* const *", "char const * const *", true},
      {"struct WGPUChainedStruct * next", "WGPUChainedStruct * next", true},
      {"WGPU_NULLABLE void * p", "void * p", true},
      {"char const *", "char *", false},
      {"WGPUDevice const *", "WGPUDevice", false},
      {"uint32_t", "uint64_t", false},
  };
  for (const Case& c : cases) {
    // Compares the two results with each other and not with a fixed text, so the canonical
    // spelling itself may change.
    EXPECT_EQ(CanonicalType(c.a) == CanonicalType(c.b), c.same) << c.a << " vs " << c.b;
  }
}

TEST(ParseFactLineTest, ReadsEachKind) {
  struct Case {
    const char* line;
    FactKind kind;
    const char* name;
    const char* text;
  };
  // The callback row is the one whose expected text differs from its line: `void*` comes back as
  // `void *`. The other rows are canonical already and must come back unchanged.
  const Case cases[] = {
      {"cb WGPUBufferMapCallback void (WGPUMapAsyncStatus,WGPUStringView,void*,void*)",
       FactKind::kCallback, "WGPUBufferMapCallback",
       "cb WGPUBufferMapCallback void (WGPUMapAsyncStatus,WGPUStringView,void *,void *)"},
      {"const WGPU_TRUE=UINT32_C(1)", FactKind::kConstant, "WGPU_TRUE", "const WGPU_TRUE=UINT32_C(1)"},
      {"enum WGPUSType_DawnTogglesDescriptor=327690", FactKind::kEnum,
       "WGPUSType_DawnTogglesDescriptor", "enum WGPUSType_DawnTogglesDescriptor=327690"},
      {"flag WGPUMapMode_Read=1", FactKind::kFlag, "WGPUMapMode_Read", "flag WGPUMapMode_Read=1"},
      {"struct WGPUStringView {char const * data; size_t length;}", FactKind::kStruct,
       "WGPUStringView", "struct WGPUStringView {char const * data; size_t length;}"},
      {"fn wgpuBufferGetConstMappedRange void const * (WGPUBuffer,size_t,size_t)",
       FactKind::kFunction, "wgpuBufferGetConstMappedRange",
       "fn wgpuBufferGetConstMappedRange void const * (WGPUBuffer,size_t,size_t)"},
  };
  for (const Case& c : cases) {
    auto fact = ParseFactLine(c.line);
    ASSERT_TRUE(fact.ok()) << c.line << ": " << fact.error().Text();
    EXPECT_EQ(fact->kind, c.kind) << c.line;
    EXPECT_EQ(fact->name, c.name) << c.line;
    EXPECT_EQ(fact->text, c.text) << c.line;
  }
  // These lines must be refused: an enum value that is not a number, a struct whose last member
  // lacks its semicolon, and a first word that names no kind.
  EXPECT_FALSE(ParseFactLine("enum WGPUX_Y=twelve").ok());
  EXPECT_FALSE(ParseFactLine("struct WGPUX {int a; int b}").ok());
  EXPECT_FALSE(ParseFactLine("bogus line").ok());
}

}  // namespace
}  // namespace zgen
