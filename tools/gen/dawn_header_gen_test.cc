/*
 * Checks the header generator from three sides: exact declarations for a small description, exact
 * errors for broken variants of it, and byte equality between the committed header and fresh
 * output. The first two start from one in-memory description, which is rebuilt on every call, so
 * an edit in one case cannot reach another. Generated text is mostly judged through facts
 * extracted from it, keyed by C name, which keeps the expectations independent of layout. Order
 * and comments are not part of those facts, so they are checked on the raw text. The last test
 * needs the real description on disk and is skipped without it.
 */
#include "tools/gen/dawn_header_gen.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tools/gen/c_header_facts.h"
#include "tools/gen/messages.h"

namespace zgen {
namespace {

using ::testing::HasSubstr;
using Json = nlohmann::ordered_json;

// A small description with one of each construct whose output has rules of its own: enum values
// of every tag range, a structure used by value before its definition, an output structure that
// owns memory and one that does not, a callback and its info, a constant.
Json Fixture() {
  // Entry order matters here: ordered_json keeps it, so "outer" really does precede the "inner" it
  // holds by value, and the generator has to reorder them. The two values of 10 in "s type" are
  // legal because their tags put them in different ranges.
  return Json::parse(R"json({
    "_comment": ["a notice"],
    "uint32_t": {"category": "native"},
    "size_t": {"category": "native"},
    "char": {"category": "native"},
    "s type": {"category": "enum", "values": [
      {"value": 6, "name": "xlib window"},
      {"value": 10, "name": "web only", "tags": ["upstream", "emscripten"]},
      {"value": 10, "name": "toggles", "tags": ["dawn", "native"]},
      {"value": 0, "name": "limits", "tags": ["compat"]},
      {"value": 0, "name": "canvas", "tags": ["emscripten"]},
      {"value": 4, "name": "shared", "tags": ["dawn", "emscripten"]}]},
    "usage": {"category": "bitmask", "values": [
      {"value": 0, "name": "none"},
      {"value": 8, "name": "extra", "tags": ["dawn"]}]},
    "string view": {"category": "structure", "members": [
      {"name": "data", "type": "char", "annotation": "const*", "optional": true},
      {"name": "length", "type": "size_t"}]},
    "outer": {"category": "structure", "extensible": "in", "members": [
      {"name": "inner", "type": "inner"},
      {"name": "label", "type": "string view"}]},
    "inner": {"category": "structure", "members": [{"name": "vendor ID", "type": "uint32_t"}]},
    "thing": {"category": "object", "methods": [
      {"name": "get info", "returns": "uint32_t",
       "args": [{"name": "info", "type": "thing info", "annotation": "*"}]}]},
    "thing info": {"category": "structure", "extensible": "out", "members": [
      {"name": "name", "type": "string view"}]},
    "thing limits": {"category": "structure", "extensible": "out", "members": [
      {"name": "max", "type": "uint32_t"}]},
    "toggles": {"category": "structure", "chained": "in", "members": [
      {"name": "count", "type": "size_t"},
      {"name": "names", "type": "char", "annotation": "const*const*", "length": "count"}]},
    "done callback": {"category": "callback function", "args": [
      {"name": "message", "type": "string view"}]},
    "done callback info": {"category": "callback info", "members": [
      {"name": "mode", "type": "uint32_t"},
      {"name": "callback", "type": "done callback"}]},
    "whole size": {"category": "constant", "type": "uint64_t", "value": "UINT64_MAX"}
  })json");
}

// Indexes the extracted facts by name; if a name occurs twice, the later text wins. When
// extraction fails, the test is marked failed and the map comes back empty.
std::map<std::string, std::string> FactsByName(const std::string& header) {
  auto facts = ExtractHeaderFacts(header);
  EXPECT_TRUE(facts.ok()) << facts.error().Text();
  std::map<std::string, std::string> result;
  // EXPECT_TRUE does not leave the function, and ASSERT_TRUE cannot be used in one that returns a
  // value, so this guard is what prevents reading facts that are not there.
  if (!facts.ok()) return result;
  for (const Fact& fact : *facts) result[fact.name] = fact.text;
  return result;
}

TEST(DawnHeaderGenTest, WritesEachConstructWithItsLayoutAndValues) {
  auto header = GenerateWebgpuHeader(Fixture());
  ASSERT_TRUE(header.ok()) << header.error().Text();
  const auto facts = FactsByName(*header);
  // Tagged enum values are a range number in the upper 16 bits plus the described value: 5 * 65536
  // + 10 = 327690 for "toggles", 2 * 65536 + 0 = 131072 for "limits". Several expected parts have
  // no entry in the description and are added by the generator: Force32, nextInChain, chain, the
  // two userdata pointers, and AddRef and Release for an object.
  const std::pair<const char*, const char*> expected[] = {
      {"WGPUSType_XlibWindow", "enum WGPUSType_XlibWindow=6"},
      {"WGPUSType_WebOnly", "enum WGPUSType_WebOnly=10"},  // upstream: the standard range
      {"WGPUSType_Toggles", "enum WGPUSType_Toggles=327690"},  // 0x0005000A
      {"WGPUSType_Limits", "enum WGPUSType_Limits=131072"},    // 0x00020000
      {"WGPUSType_Canvas", "enum WGPUSType_Canvas=262144"},    // 0x00040000
      {"WGPUSType_Shared", "enum WGPUSType_Shared=327684"},    // the library's range wins
      {"WGPUSType_Force32", "enum WGPUSType_Force32=2147483647"},
      {"WGPUUsage_Extra", "flag WGPUUsage_Extra=8"},  // bits carry no range
      {"WGPUOuter", "struct WGPUOuter {WGPUChainedStruct * nextInChain; WGPUInner inner; "
                    "WGPUStringView label;}"},
      {"WGPUInner", "struct WGPUInner {uint32_t vendorID;}"},
      {"WGPUToggles",
       "struct WGPUToggles {WGPUChainedStruct chain; size_t count; char const * const * names;}"},
      {"WGPUDoneCallback", "cb WGPUDoneCallback void (WGPUStringView,void *,void *)"},
      {"WGPUDoneCallbackInfo",
       "struct WGPUDoneCallbackInfo {WGPUChainedStruct * nextInChain; uint32_t mode; "
       "WGPUDoneCallback callback; void * userdata1; void * userdata2;}"},
      {"wgpuThingGetInfo", "fn wgpuThingGetInfo uint32_t (WGPUThing,WGPUThingInfo *)"},
      {"wgpuThingAddRef", "fn wgpuThingAddRef void (WGPUThing)"},
      {"wgpuThingRelease", "fn wgpuThingRelease void (WGPUThing)"},
      {"wgpuThingInfoFreeMembers", "fn wgpuThingInfoFreeMembers void (WGPUThingInfo)"},
      {"WGPU_WHOLE_SIZE", "const WGPU_WHOLE_SIZE=UINT64_MAX"},
      {"WGPU_TRUE", "const WGPU_TRUE=UINT32_C(1)"},
  };
  for (const auto& [name, text] : expected) {
    const auto it = facts.find(name);
    if (it == facts.end()) {
      // A missing name is recorded without stopping, so one run reports every mismatch in the
      // table.
      ADD_FAILURE() << "missing " << name;
    } else {
      EXPECT_EQ(it->second, text);
    }
  }
  // Nothing of an output structure without pointers needs handing back.
  EXPECT_FALSE(facts.contains("wgpuThingLimitsFreeMembers"));
  // By-value uses come after the definitions they need, whatever the description's order.
  EXPECT_LT(header->find("struct WGPUInner {"), header->find("struct WGPUOuter {"));
  // The map has lost the order of declarations, so positions in the text are compared. A
  // definition that is absent gives npos, the largest position, and fails the check.
  EXPECT_LT(header->find("struct WGPUStringView {"), header->find("(*WGPUDoneCallback)"));
  EXPECT_THAT(*header, HasSubstr("//   a notice\n"));
}

TEST(DawnHeaderGenTest, RefusesDescriptionsItCannotWriteFaithfully) {
  struct Case {
    const char* what;
    std::function<void(Json&)> change;
    // Compared in full, so a case passes only when the description is refused for the intended
    // reason and not for some other one.
    std::string message;
  };
  const Case cases[] = {
      {"a tag nobody decided about",
       [](Json& api) { api["s type"]["values"][0]["tags"] = {"future"}; },
       msg::UnknownTag("s type", "future")},
      {"a tagged value without a value range",
       [](Json& api) { api["s type"]["values"][0]["tags"] = {"native"}; },
       msg::NoValueRange("WGPUSType_XlibWindow")},
      {"two names for one value",
       [](Json& api) {
         // Collides with "web only", whose upstream tag leaves it at plain 10, and not with
         // "toggles", which became 327690.
         api["s type"]["values"].push_back({{"value", 10}, {"name", "again"}});
       },
       msg::DuplicateValue("WGPUSType", "WGPUSType_WebOnly", "WGPUSType_Again")},
      {"a value past its range",
       [](Json& api) {
         // 0x10000 is the first value that does not fit in the lower 16 bits; added to 0x00050000
         // it would give 0x00060000, outside the range of its tag.
         api["s type"]["values"].push_back(
             {{"value", 0x10000}, {"name", "far"}, {"tags", {"dawn"}}});
       },
       msg::ValueOutOfRange("WGPUSType_Far")},
      {"a structure containing itself",
       [](Json& api) {
         // Closes a loop of by-value members, outer to inner to outer, for which no order of
         // definitions exists.
         api["inner"]["members"].push_back({{"name", "outer"}, {"type", "outer"}});
       },
       msg::DependencyCycle("outer")},
      {"an unknown type",
       [](Json& api) {
         api["inner"]["members"].push_back({{"name", "x"}, {"type", "nothing"}});
       },
       msg::UnknownType("inner", "nothing")},
      {"text that would become code in a macro",
       [](Json& api) { api["whole size"]["value"] = "1) + evil(2"; },
       msg::BadField("whole size", "value")},
      {"a name that is not words",
       [](Json& api) { api["bad;name"] = {{"category", "structure"}, {"members", Json::array()}}; },
       msg::BadField("bad;name", "name")},
      {"an unknown category",
       [](Json& api) { api["odd"] = {{"category", "union"}}; },
       msg::UnknownCategory("odd", "union")},
      {"a name with an empty word",
       [](Json& api) {
         // The double space makes an empty word between the two. The value 11 is otherwise unused,
         // so the duplicate value check cannot be what refuses it.
         api["s type"]["values"].push_back({{"value", 11}, {"name", "xlib  window"}});
       },
       msg::BadField("s type", "name")},
      {"two entries with one C name",
       [](Json& api) { api["Inner"] = {{"category", "structure"}, {"members", Json::array()}}; },
       msg::DuplicateName("WGPUInner")},
      {"no structure type enum for chained structures",
       [](Json& api) { api.erase("s type"); },
       msg::UnknownType("chained struct", "s type")},
  };
  for (const Case& c : cases) {
    // Each case changes its own fresh copy, so exactly one thing is wrong at a time.
    Json api = Fixture();
    c.change(api);
    auto header = GenerateWebgpuHeader(api);
    // Stops the whole test if a description is accepted, because the next line needs an error to
    // read.
    ASSERT_FALSE(header.ok()) << c.what;
    EXPECT_EQ(header.error().message, c.message) << c.what;
  }
}

// The committed header is exactly what the generator writes from the library's description.
TEST(DawnHeaderGenTest, CommittedHeaderIsUpToDate) {
  const std::filesystem::path json = std::filesystem::path(ZANTREL_SHARED_DIR) / "dawn/dawn.json";
  if (!std::filesystem::exists(json)) {
    GTEST_SKIP() << "no " << json << ": the API description lives in the team's shared folder";
  }
  auto generated = GenerateWebgpuHeaderFromFile(json.string());
  ASSERT_TRUE(generated.ok()) << generated.error().Text();
  std::ifstream in(ZANTREL_WEBGPU_HEADER, std::ios::binary);
  std::stringstream committed;
  committed << in.rdbuf();
  if (committed.str() == *generated) return;

  std::istringstream a(committed.str()), b(*generated);
  std::string line_a, line_b;
  int line = 1;
  while (true) {
    // Both sides are read before either result is tested, which keeps the two streams on the same
    // line number.
    const bool more_a = static_cast<bool>(std::getline(a, line_a));
    const bool more_b = static_cast<bool>(std::getline(b, line_b));
    if (!more_a && !more_b) break;
    // The end flags are needed besides the text: a failed getline can leave the previous line in
    // its string. With "x" against "x\nx", the second read of the first stream fails and line_a
    // still holds "x", equal to line_b.
    if (!more_a || !more_b || line_a != line_b) {
      FAIL() << ZANTREL_WEBGPU_HEADER << " is out of date (rebuild the webgpu_header target); "
             << "first difference at line " << line << ":\n  committed: "
             << (more_a ? line_a : "(end)") << "\n  generated: " << (more_b ? line_b : "(end)");
    }
    ++line;
  }
  // Reached when all lines match but the bytes do not, which leaves the final newline: getline
  // yields the same single line for "x" and "x\n".
  FAIL() << ZANTREL_WEBGPU_HEADER << " differs from the generated text (line endings?)";
}

}  // namespace
}  // namespace zgen
