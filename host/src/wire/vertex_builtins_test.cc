/*
 * Checks the rewrite purely as text, without compiling any shader. One table pairs sources with
 * the exact text expected after the edits, so blanks and the order of the copies count too. The
 * other lists sources for which the function must return nothing, spread over its different exits.
 * Most cases share one structure and differ in the entry point that follows it.
 */
#include "host/src/wire/vertex_builtins.h"

#include <string>

#include <gtest/gtest.h>

namespace zantrel_host::wire {
namespace {

// Two index members with an ordinary location member between them. The expected texts copy vi and
// ii by name but not p, which arrives with the copy of the whole structure.
constexpr std::string_view kIndexes =
    "struct VIn { @builtin(vertex_index) vi: u32, @location(0) p: vec2f, "
    "@builtin(instance_index) ii: u32 }\n";

// The text that would be compiled.
std::string Compiled(std::string_view code) {
  // Falls back to the source itself when there is no rewrite, so a case that is wrongly left alone
  // shows up as a text difference.
  return RewriteVertexBuiltins(code).value_or(std::string(code));
}

TEST(VertexBuiltinsTest, TextToText) {
  // In the second case both insertions fall at the same brace, so b's copies precede a's, and "a :
  // A" shows that a blank before the colon is accepted and kept. In the third, vs_helper fails for
  // want of a parenthesis after vs, and the call "vs (1)" because no fn stands before it. In the
  // fourth, the list of b holds the nested parentheses of @location(3), and edits in two entry
  // points must not shift each other.
  const struct {
    const char* what;
    std::string code;
    std::string expected;
  } cases[] = {
      {"a structure parameter holding both indexes",
       std::string(kIndexes) +
           "@vertex fn main(v: VIn) -> @builtin(position) vec4f { return vec4f(f32(v.vi)); }",
       std::string(kIndexes) +
           "@vertex fn main(v_zwin: VIn) -> @builtin(position) vec4f { var v = v_zwin; "
           "v.vi = v_zwin.vi; v.ii = v_zwin.ii; return vec4f(f32(v.vi)); }"},
      {"two structure parameters: two renames, the later parameter's copies in front",
       "struct A { @builtin(vertex_index) i: u32 }\n"
       "struct B { @location(1) q: f32, @builtin(instance_index) j: u32 }\n"
       "@vertex\nfn vs(\n  a : A,\n  b: B,\n) -> @builtin(position) vec4f {\n"
       "  return vec4f(f32(a.i + b.j));\n}\n",
       "struct A { @builtin(vertex_index) i: u32 }\n"
       "struct B { @location(1) q: f32, @builtin(instance_index) j: u32 }\n"
       "@vertex\nfn vs(\n  a_zwin : A,\n  b_zwin: B,\n) -> @builtin(position) vec4f {"
       " var b = b_zwin; b.j = b_zwin.j; var a = a_zwin; a.i = a_zwin.i;\n"
       "  return vec4f(f32(a.i + b.j));\n}\n"},
      {"occurrences of the name after an identifier character, or not a declaration, are passed",
       std::string(kIndexes) +
           "fn vs_helper(v: u32) -> u32 { return v; }\n"
           "fn other() { _ = vs (1); }\n"
           "@vertex fn vs (v: VIn) -> @builtin(position) vec4f { return vec4f(0.0); }",
       std::string(kIndexes) +
           "fn vs_helper(v: u32) -> u32 { return v; }\n"
           "fn other() { _ = vs (1); }\n"
           "@vertex fn vs (v_zwin: VIn) -> @builtin(position) vec4f { var v = v_zwin; "
           "v.vi = v_zwin.vi; v.ii = v_zwin.ii; return vec4f(0.0); }"},
      {"every vertex entry point",
       std::string(kIndexes) +
           "@vertex fn a(x: VIn) -> @builtin(position) vec4f { return vec4f(0.0); }\n"
           "@vertex fn b(@location(3) z: f32, y: VIn) -> @builtin(position) vec4f { "
           "return vec4f(z); }",
       std::string(kIndexes) +
           "@vertex fn a(x_zwin: VIn) -> @builtin(position) vec4f { var x = x_zwin; "
           "x.vi = x_zwin.vi; x.ii = x_zwin.ii; return vec4f(0.0); }\n"
           "@vertex fn b(@location(3) z: f32, y_zwin: VIn) -> @builtin(position) vec4f { "
           "var y = y_zwin; y.vi = y_zwin.vi; y.ii = y_zwin.ii; return vec4f(z); }"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Compiled(c.code), c.expected) << c.what;
  }
}

// Each of these compiles exactly as the page sent it.
TEST(VertexBuiltinsTest, LeftUnchanged) {
  // The cases leave by different exits. Without @vertex, without either index name, or with empty
  // text, the quick test ends it before parsing. A directly bound index, a structure with no index
  // member and a compute stage all get through parsing but yield no edits. The alias stops the
  // first parse, and the last two comment cases fail in the search and in the second parse.
  const struct {
    const char* what;
    std::string code;
  } cases[] = {
      {"no @vertex", std::string(kIndexes) + "@fragment fn main(v: VIn) {}"},
      {"@vertex without either index",
       "struct P { @location(0) p: vec4f }\n"
       "@vertex fn main(v: P) -> @builtin(position) vec4f { return v.p; }"},
      {"the vertex index taken directly",
       "@vertex fn main(@builtin(vertex_index) vi: u32) -> @builtin(position) vec4f "
       "{ return vec4f(f32(vi)); }"},
      {"a structure without an index builtin, the indexes elsewhere",
       "struct P { @location(0) p: vec4f }\n"
       "@vertex fn main(v: P, @builtin(instance_index) ii: u32) -> @builtin(position) vec4f "
       "{ return v.p; }"},
      {"a compute entry point with the structure",
       std::string(kIndexes) + "@vertex fn v() -> @builtin(position) vec4f { return vec4f(); }\n"
                               "@compute @workgroup_size(1) fn main(v: VIn) {}"},
      {"text the parser does not recognise",
       std::string(kIndexes) + "alias T = u32;\n"
                               "@vertex fn main(v: VIn) -> @builtin(position) vec4f { "
                               "return vec4f(); }"},
      // The comment holds "fn main" and a "(", so the search stops there; its parameter list
      // has no "v:", which abandons the rewrite.
      {"the name matched first inside a comment",
       std::string(kIndexes) +
           "// fn main (x) is the entry point\n"
           "@vertex fn main(v: VIn) -> @builtin(position) vec4f { return vec4f(); }"},
      // Matched in the comment again, and this time the parameter is found there; the copies
      // would land in the structure's body, so the edited text no longer parses.
      {"an edit that breaks the text",
       "/* fn main(v: VIn) */\n" + std::string(kIndexes) +
           "@vertex fn main(v: VIn) -> @builtin(position) vec4f { return vec4f(); }"},
      {"empty text", ""},
  };
  for (const auto& c : cases) {
    // Asks for no result at all rather than equal text, so returning an unchanged copy of the
    // source would fail here.
    EXPECT_EQ(RewriteVertexBuiltins(c.code), std::nullopt) << c.what;
  }
}

}  // namespace
}  // namespace zantrel_host::wire
