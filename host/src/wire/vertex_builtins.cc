/*
 * Finds vertex entry points whose structure parameters carry an index builtin and edits the source
 * text around them. The parser says which parameters and members matter, but the positions come
 * from a search of the raw text in LocateEdits, which can also match inside a comment. Edits are
 * therefore collected against the original text, applied from the end backwards, and the result is
 * parsed again before it is returned. Any step that fails drops all edits, so a partial rewrite
 * never gets out.
 */
#include "host/src/wire/vertex_builtins.h"

#include <algorithm>
#include <cstdint>
#include <variant>
#include <vector>

#include "platform/wgsl/parser.h"

namespace zantrel_host::wire {
namespace {

namespace wgsl = zplatform::wgsl;

constexpr std::string_view kSuffix = "_zwin";

// One replacement, with pos counted in the original text. A remove of 0 makes it a pure insertion.
struct Edit {
  size_t pos = 0;
  size_t remove = 0;
  std::string insert;
};

bool IsIdentChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool FollowsIdentChar(std::string_view text, size_t pos) {
  return pos > 0 && IsIdentChar(text[pos - 1]);
}

// Whether the text after `pos`, without leading blanks, begins with `c`.
bool NextNonBlankIs(std::string_view text, size_t pos, char c) {
  while (pos < text.size() && IsBlank(text[pos])) ++pos;
  return pos < text.size() && text[pos] == c;
}

// Whether the text before `pos`, without trailing blanks, ends with "fn".
bool PrecededByFn(std::string_view text, size_t pos) {
  while (pos > 0 && IsBlank(text[pos - 1])) --pos;
  return text.substr(0, pos).ends_with("fn");
}

bool IsIndexBuiltin(const wgsl::StructMember& member) {
  const wgsl::Attribute* builtin = wgsl::FindAttribute(member.attributes, "builtin");
  return builtin != nullptr && builtin->arguments.size() == 1 &&
         (builtin->arguments[0] == "vertex_index" || builtin->arguments[0] == "instance_index");
}

// A parameter with its own builtin or location is a plain input, not a structure whose members
// carry the bindings.
bool HasBinding(const wgsl::Parameter& parameter) {
  return wgsl::FindAttribute(parameter.attributes, "builtin") != nullptr ||
         wgsl::FindAttribute(parameter.attributes, "location") != nullptr;
}

// The two edits for one structure parameter, or none when the entry point or the parameter
// cannot be found in the text, which abandons the whole rewrite.
bool LocateEdits(std::string_view code, std::string_view entry, std::string_view name,
                 const std::vector<std::string_view>& members, std::vector<Edit>& edits) {
  size_t open = std::string_view::npos;
  for (size_t at = code.find(entry); at != std::string_view::npos;
       at = code.find(entry, at + 1)) {
    // Both tests are needed: PrecededByFn alone would accept the main in "fnmain", as it allows
    // for zero blanks.
    if (FollowsIdentChar(code, at) || !PrecededByFn(code, at)) continue;
    size_t after = at + entry.size();
    while (after < code.size() && IsBlank(code[after])) ++after;
    // The parenthesis rules out longer names, such as vs_helper when the entry is vs.
    if (after < code.size() && code[after] == '(') {
      open = after;
      break;
    }
  }
  if (open == std::string_view::npos) return false;

  // Depth counting steps over the parentheses of attributes such as @location(3) within the list.
  // If the list never closes, close ends at the text's size and the brace search below fails.
  size_t close = open + 1;
  for (int depth = 1; close < code.size(); ++close) {
    if (code[close] == '(') ++depth;
    if (code[close] == ')' && --depth == 0) break;
  }
  const size_t brace = code.find('{', close);
  if (brace == std::string_view::npos) return false;

  const std::string_view parameters = code.substr(open + 1, close - open - 1);
  size_t found = std::string_view::npos;
  for (size_t at = parameters.find(name); at != std::string_view::npos;
       at = parameters.find(name, at + 1)) {
    // The colon marks a declaration. For the name v in "vi: u32, v: VIn" the first hit is followed
    // by i and passed over, and the second is taken.
    if (!FollowsIdentChar(parameters, at) &&
        NextNonBlankIs(parameters, at + name.size(), ':')) {
      found = at;
      break;
    }
  }
  if (found == std::string_view::npos) return false;

  const std::string renamed = std::string(name) + std::string(kSuffix);
  // The parameter gives up its name because WGSL does not let a variable at the top of the body
  // redeclare it. The body then reads the local copy under the old name, without edits of its own.
  edits.push_back(Edit{open + 1 + found, name.size(), renamed});
  std::string copies = " var " + std::string(name) + " = " + renamed + ";";
  for (std::string_view member : members) {
    copies += " " + std::string(name) + "." + std::string(member) + " = " + renamed + "." +
              std::string(member) + ";";
  }
  // Goes directly behind the opening brace, ahead of the body's first statement. No edit adds a
  // line break, so the page's line numbers stay the same.
  edits.push_back(Edit{brace + 1, 0, std::move(copies)});
  return true;
}

bool Parses(std::string_view code) {
  return std::holds_alternative<wgsl::Module>(wgsl::Parse(code));
}

}  // namespace

std::optional<std::string> RewriteVertexBuiltins(std::string_view code) {
  if (code.find("@vertex") == std::string_view::npos ||
      (code.find("instance_index") == std::string_view::npos &&
       code.find("vertex_index") == std::string_view::npos)) {
    return std::nullopt;
  }
  auto parsed = wgsl::Parse(code);
  const auto* module = std::get_if<wgsl::Module>(&parsed);
  if (module == nullptr) return std::nullopt;

  std::vector<Edit> edits;
  for (const wgsl::EntryPoint& entry : module->entry_points) {
    if (entry.stage != wgsl::Stage::kVertex) continue;
    for (const wgsl::Parameter& argument : entry.arguments) {
      // Only a named parameter of a plain type name, without a binding, can be one of the module's
      // structures.
      if (argument.name.empty() || HasBinding(argument) || argument.type.templated) continue;
      const wgsl::Struct* type = module->FindStruct(argument.type.name);
      if (type == nullptr) continue;
      std::vector<std::string_view> members;
      for (const wgsl::StructMember& member : type->members) {
        if (IsIndexBuiltin(member)) members.push_back(member.name);
      }
      if (members.empty()) continue;
      if (!LocateEdits(code, entry.name, argument.name, members, edits)) return std::nullopt;
    }
  }
  if (edits.empty()) return std::nullopt;

  // Working from the highest position down keeps the remaining positions valid. Two parameters of
  // one entry point insert at the same place; the stable sort keeps their order, so the later
  // one's copies land in front.
  std::stable_sort(edits.begin(), edits.end(),
                   [](const Edit& a, const Edit& b) { return a.pos > b.pos; });
  std::string rewritten(code);
  for (const Edit& edit : edits) rewritten.replace(edit.pos, edit.remove, edit.insert);
  // Catches a search that matched in the wrong place and put the copies where they are not valid
  // syntax.
  if (!Parses(rewritten)) return std::nullopt;
  return rewritten;
}

}  // namespace zantrel_host::wire
