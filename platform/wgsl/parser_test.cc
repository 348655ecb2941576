/*
 * Checks the parser through Parse alone, on whole texts. One test reads a module that uses most
 * declaration forms and compares names, arguments and spans; the next is a table of small texts
 * with the exact message and byte offset expected; the last probes the nesting limit from both
 * sides. Parsed and ErrorOf turn the variant result into a module or a comparable string.
 */
#include "platform/wgsl/parser.h"

#include <string>

#include <gtest/gtest.h>

#include "platform/wgsl/messages.h"

namespace zplatform::wgsl {
namespace {

// ADD_FAILURE does not stop the test, so after an error the caller gets an empty module; sizes
// need an ASSERT before anything is indexed. The text must be a variable that outlives the result,
// as the module holds views into it.
Module Parsed(std::string_view text) {
  auto result = Parse(text);
  if (auto* error = std::get_if<SyntaxError>(&result)) {
    ADD_FAILURE() << error->message << " @" << error->span.offset << " in " << text;
    return {};
  }
  return std::get<Module>(std::move(result));
}

// Gives the message and the offset as one string, such as "unbalanced brackets @9", or "parses" on
// success, so that accepted and refused texts fit the same table.
std::string ErrorOf(std::string_view text) {
  auto result = Parse(text);
  if (auto* error = std::get_if<SyntaxError>(&result)) {
    return error->message + " @" + std::to_string(error->span.offset);
  }
  return "parses";
}

TEST(WgslParserTest, StructuresFunctionsAndEntryPoints) {
  // Covers the optional parts too: a last member without a comma, a trailing comma in
  // workgroup_size, nested template lists closed by ">", and both builtin and structure
  // parameters.
  const std::string text = R"(enable f16;
struct In {
  @builtin(vertex_index) vi: u32,
  @location(0) @interpolate(flat, either) pos: vec4<f32>,
  data: array<vec2<f32>, 4>
}
@group(0) @binding(1) var<storage, read_write> out: array<u32>;
const scale: f32 = max(1.0, 2.0);
override count = 3u;
diagnostic(off, derivative_uniformity);
fn helper(p: ptr<function, f32>) -> f32 { if (true) { return *p; } return 0.0; }
@vertex fn vs(in: In, @builtin(instance_index) ii: u32) -> @builtin(position) vec4f {
  return in.pos;
}
@compute @workgroup_size(8, 8,) fn cs() {}
)";
  const Module module = Parsed(text);
  ASSERT_EQ(module.structs.size(), 1u);
  const Struct& in = module.structs[0];
  EXPECT_EQ(in.name, "In");
  ASSERT_EQ(in.members.size(), 3u);
  EXPECT_EQ(in.members[0].name, "vi");
  ASSERT_EQ(in.members[0].attributes.size(), 1u);
  EXPECT_EQ(in.members[0].attributes[0].name, "builtin");
  EXPECT_EQ(in.members[0].attributes[0].arguments, (std::vector<std::string_view>{"vertex_index"}));
  EXPECT_EQ(in.members[0].type.name, "u32");
  EXPECT_EQ(in.members[1].attributes[1].arguments,
            (std::vector<std::string_view>{"flat", "either"}));
  EXPECT_EQ(in.members[1].type.span.In(text), "vec4<f32>");
  EXPECT_TRUE(in.members[2].type.templated);
  EXPECT_EQ(in.members[2].type.span.In(text), "array<vec2<f32>, 4>");
  // Compares addresses: the lookup must return the element inside module.structs, not a copy.
  EXPECT_EQ(module.FindStruct("In"), &in);
  EXPECT_EQ(module.FindStruct("Out"), nullptr);

  ASSERT_EQ(module.functions.size(), 3u);
  const Function& helper = module.functions[0];
  EXPECT_EQ(helper.parameters[0].type.span.In(text), "ptr<function, f32>");
  EXPECT_EQ(helper.return_type->name, "f32");
  EXPECT_EQ(helper.body.In(text), "{ if (true) { return *p; } return 0.0; }");

  ASSERT_EQ(module.entry_points.size(), 2u);
  const EntryPoint& vs = module.entry_points[0];
  EXPECT_EQ(vs.stage, Stage::kVertex);
  EXPECT_EQ(vs.name, "vs");
  ASSERT_EQ(vs.arguments.size(), 2u);
  EXPECT_EQ(vs.arguments[0].name, "in");
  EXPECT_TRUE(vs.arguments[0].attributes.empty());
  EXPECT_EQ(vs.arguments[0].type.name, "In");
  EXPECT_EQ(vs.arguments[1].name_span.In(text), "ii");
  EXPECT_NE(FindAttribute(vs.arguments[1].attributes, "builtin"), nullptr);
  // The span of an entry point starts at its first attribute, not at "fn".
  EXPECT_EQ(vs.span.In(text).substr(0, 10), "@vertex fn");
  EXPECT_EQ(module.functions[1].return_attributes[0].span.In(text), "@builtin(position)");
  EXPECT_EQ(module.entry_points[1].stage, Stage::kCompute);
  EXPECT_EQ(module.entry_points[1].name, "cs");
  EXPECT_EQ(module.functions[2].attributes[1].arguments,
            (std::vector<std::string_view>{"8", "8"}));
}

TEST(WgslParserTest, WhatItDoesNotRecognise) {
  // The offset is that of the token where reading stopped. In "fn f(a) {}" the ":" is missed at
  // the ")" on byte 6; when the text runs out, the offset is its length, as in "fn f() {" with 8.
  const struct {
    std::string_view text;
    std::string expected;
  } cases[] = {
      {"", "parses"},
      {";;", "parses"},
      {"fn f() {", std::string(msg::kUnexpectedEnd) + " @8"},
      {"fn f() { ) }", std::string(msg::kUnbalanced) + " @9"},
      {"fn f() { ( ] }", std::string(msg::kUnbalanced) + " @11"},
      {"fn f() -> { }", msg::Expected("a type") + " @10"},
      {"fn f(a) {}", msg::Expected("\":\"") + " @6"},
      {"fn f(a: u32 b: u32) {}", msg::Expected("\",\"") + " @12"},
      {"fn f() -", msg::Expected("a function body") + " @7"},
      {"struct S { a: u32; }", msg::Expected("\",\"") + " @17"},
      {"struct S { a: array<u32, }", std::string(msg::kUnbalanced) + " @25"},
      {"var x: u32", std::string(msg::kUnexpectedEnd) + " @10"},
      {"const x = (1;", std::string(msg::kUnexpectedEnd) + " @13"},
      {"alias T = u32;", std::string(msg::kUnknownDeclaration) + " @0"},
      {"@ 1 fn f() {}", msg::Expected("an attribute name") + " @2"},
      {"@vertex", std::string(msg::kUnexpectedEnd) + " @7"},
      {"fn f() {} }", std::string(msg::kUnknownDeclaration) + " @10"},
      {"loose words", std::string(msg::kUnknownDeclaration) + " @0"},
      {"fn f() { /* open", std::string(msg::kUnclosedComment) + " @9"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ErrorOf(c.text), c.expected) << c.text;
  }
}

std::string Repeat(std::string_view part, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += part;
  return out;
}

// Brackets in a body, template lists in a type and parentheses in an attribute each nest at
// most kMaxNesting deep; beyond that the text is refused, even when it is very deep.
TEST(WgslParserTest, NestingIsBounded) {
  // Each maker builds a text with exactly the given number of nested pairs, counting the
  // outermost: for a body of depth 2, "fn f() {{}}".
  const auto body = [](size_t depth) {
    return "fn f() " + Repeat("{", depth) + Repeat("}", depth);
  };
  const auto type = [](size_t depth) {
    return "var<private> x: " + Repeat("array<", depth) + "u32" + Repeat(">", depth) + ";";
  };
  const auto attribute = [](size_t depth) {
    return "@size" + Repeat("(", depth) + "4" + Repeat(")", depth) + " fn f() {}";
  };
  // The unary plus turns the lambdas into plain function pointers; without it they have three
  // different types and the braced list has no common element type.
  for (const auto& make : {+body, +type, +attribute}) {
    EXPECT_EQ(ErrorOf(make(kMaxNesting)), "parses") << make(kMaxNesting);
    // Only the message is searched for, since the offset differs between the three forms.
    EXPECT_NE(ErrorOf(make(kMaxNesting + 1)).find(msg::kTooDeep), std::string::npos)
        << make(kMaxNesting + 1);
    // A depth that would overflow the stack if Type recursed before checking its limit.
    EXPECT_NE(ErrorOf(make(200000)).find(msg::kTooDeep), std::string::npos);
  }
}

}  // namespace
}  // namespace zplatform::wgsl
