/*
 * Turns WGSL text into a Module by recursive descent over a token list, with pos_ as the one
 * cursor. Parse tokenizes first and hands the tokens to a Parser, whose Run reads global
 * declarations until it stands on the kEnd token. Declaration methods consume their own tokens,
 * and those for structures and functions append to module_. A failing step stores error_ and
 * returns false, and its callers return at once, so the first failure is the one reported.
 */
#include "platform/wgsl/parser.h"

#include <string>
#include <utility>

#include "platform/wgsl/messages.h"

namespace zplatform::wgsl {

// With duplicate names the first in text order wins. The pointer aims into structs, so growing
// that vector can leave it dangling.
const Struct* Module::FindStruct(std::string_view name) const {
  for (const Struct& candidate : structs) {
    if (candidate.name == name) return &candidate;
  }
  return nullptr;
}

const Attribute* FindAttribute(const std::vector<Attribute>& attributes, std::string_view name) {
  for (const Attribute& attribute : attributes) {
    if (attribute.name == name) return &attribute;
  }
  return nullptr;
}

namespace {

// Covers both spans and whatever lies between them: {2, 3} and {8, 4} give {2, 10}. The
// subtraction is unsigned, so last must not end before first begins.
Span Join(Span first, Span last) { return Span{first.offset, last.end() - first.offset}; }

// Returns 0 for a token that opens nothing. "<" counts as such, because inside an expression it
// may be a comparison.
char CloserOf(std::string_view opener) {
  if (opener == "(") return ')';
  if (opener == "[") return ']';
  if (opener == "{") return '}';
  return 0;
}

bool IsCloser(std::string_view text) { return text == ")" || text == "]" || text == "}"; }

class Parser {
 public:
  Parser(std::string_view text, std::vector<Token> tokens)
      : text_(text), tokens_(std::move(tokens)) {}

  std::variant<Module, SyntaxError> Run() {
    while (Peek().kind != TokenKind::kEnd) {
      if (!Global()) return std::move(error_);
    }
    return std::move(module_);
  }

 private:
  // Looking past the end yields the last token, which Tokenize makes kEnd, so lookahead needs no
  // bounds check. The list must not be empty.
  const Token& Peek(size_t ahead = 0) const {
    const size_t index = pos_ + ahead;
    return index < tokens_.size() ? tokens_[index] : tokens_.back();
  }
  const Token& Next() {
    const Token& token = Peek();
    // The cursor never leaves the last token, so repeated calls at the end keep returning kEnd.
    if (pos_ + 1 < tokens_.size()) ++pos_;
    return token;
  }
  bool IsPunct(std::string_view punct, size_t ahead = 0) const {
    return Peek(ahead).kind == TokenKind::kPunct && Peek(ahead).text == punct;
  }
  bool IsKeyword(std::string_view word) const {
    return Peek().kind == TokenKind::kIdent && Peek().text == word;
  }

  bool Fail(std::string message, Span span) {
    error_ = SyntaxError{std::move(message), span};
    return false;
  }
  bool FailHere(std::string message) {
    const Token& token = Peek();
    // Running out of text takes precedence over the caller's message: "var x: u32" reports an
    // unexpected end, not a missing ";".
    if (token.kind == TokenKind::kEnd) return Fail(std::string(msg::kUnexpectedEnd), token.span);
    return Fail(std::move(message), token.span);
  }
  bool Expect(std::string_view punct) {
    if (!IsPunct(punct)) return FailHere(msg::Expected("\"" + std::string(punct) + "\""));
    Next();
    return true;
  }
  // Writes name and span only on success. Keywords are ordinary kIdent tokens, so they pass as
  // names too.
  bool ExpectIdent(std::string_view what, std::string_view& name, Span& span) {
    if (Peek().kind != TokenKind::kIdent) return FailHere(msg::Expected(what));
    name = Peek().text;
    span = Next().span;
    return true;
  }

  // Skips tokens up to (not over) one of `stops` met outside brackets; brackets opened on the
  // way must close in order. `open` counts the brackets the caller already stands in.
  bool SkipBalanced(std::string_view stops, size_t open = 0) {
    // The closers still owed, innermost last; a heap string instead of recursion.
    std::string closers;
    for (;;) {
      const Token& token = Peek();
      // The empty message is never seen, since FailHere replaces it at kEnd.
      if (token.kind == TokenKind::kEnd) return FailHere("");
      if (token.kind == TokenKind::kPunct) {
        // Stops are tested before closers, so a stop such as ")" ends the run when nothing is
        // open, while an inner ")" still pairs with its opener.
        if (closers.empty() && stops.find(token.text[0]) != std::string_view::npos) return true;
        if (const char closer = CloserOf(token.text); closer != 0) {
          // With open = 1 and 63 closers pending, one more bracket makes 65 and is refused at a
          // limit of 64.
          if (open + closers.size() + 1 > kMaxNesting) {
            return Fail(std::string(msg::kTooDeep), token.span);
          }
          closers.push_back(closer);
        } else if (IsCloser(token.text)) {
          if (closers.empty() || closers.back() != token.text[0]) {
            return Fail(std::string(msg::kUnbalanced), token.span);
          }
          closers.pop_back();
        }
      }
      Next();
    }
  }

  bool Attributes(std::vector<Attribute>& out) {
    while (IsPunct("@")) {
      const Span at = Next().span;
      Attribute attribute;
      Span name_span;
      if (!ExpectIdent("an attribute name", attribute.name, name_span)) return false;
      attribute.span = Join(at, name_span);
      if (IsPunct("(")) {
        Next();
        for (;;) {
          const size_t first = pos_;
          if (!SkipBalanced(",)", 1)) return false;
          // An empty argument is not stored, so "(8, 8,)" gives two arguments and "()" none.
          if (pos_ > first) {
            const Span arg = Join(tokens_[first].span, tokens_[pos_ - 1].span);
            attribute.arguments.push_back(arg.In(text_));
          }
          if (IsPunct(")")) break;
          Next();  // ","
        }
        attribute.span = Join(at, Next().span);
      }
      out.push_back(std::move(attribute));
    }
    return true;
  }

  // Leaves the cursor after the type. Depth is the number of template lists already entered;
  // testing it before recursing bounds the stack.
  bool Type(TypeRef& type, size_t depth) {
    Span name_span;
    if (!ExpectIdent("a type", type.name, name_span)) return false;
    type.span = name_span;
    if (!IsPunct("<")) return true;
    if (depth + 1 > kMaxNesting) return Fail(std::string(msg::kTooDeep), Peek().span);
    type.templated = true;
    Next();
    for (;;) {
      if (Peek().kind == TokenKind::kIdent) {
        TypeRef argument;
        // Nested arguments are read only to step over their own "<" and ">" pairs; the result is
        // dropped, and the outer span keeps their text.
        if (!Type(argument, depth + 1)) return false;
      }
      // An expression argument, or what follows a name inside one ("N + 1").
      if (!IsPunct(",") && !IsPunct(">") && !SkipBalanced(",>", depth + 1)) return false;
      if (IsPunct(">")) break;
      Next();  // ","
      // Accepts a trailing comma, as in "vec4<f32,>".
      if (IsPunct(">")) break;
    }
    type.span = Join(name_span, Next().span);
    return true;
  }

  bool StructDecl() {
    const Span start = Next().span;  // "struct"
    Struct decl;
    if (!ExpectIdent("a structure name", decl.name, decl.name_span)) return false;
    if (!Expect("{")) return false;
    while (!IsPunct("}")) {
      StructMember member;
      if (!Attributes(member.attributes)) return false;
      if (!ExpectIdent("a member name", member.name, member.name_span)) return false;
      if (!Expect(":") || !Type(member.type, 0)) return false;
      decl.members.push_back(std::move(member));
      // The last member may omit its comma; any other must have one.
      if (IsPunct("}")) break;
      if (!Expect(",")) return false;
    }
    decl.span = Join(start, Next().span);
    module_.structs.push_back(std::move(decl));
    return true;
  }

  bool FunctionDecl(std::vector<Attribute> attributes, Span start) {
    Next();  // "fn"
    Function function;
    function.attributes = std::move(attributes);
    if (!ExpectIdent("a function name", function.name, function.name_span)) return false;
    if (!Expect("(")) return false;
    while (!IsPunct(")")) {
      Parameter parameter;
      if (!Attributes(parameter.attributes)) return false;
      if (!ExpectIdent("a parameter name", parameter.name, parameter.name_span)) return false;
      if (!Expect(":") || !Type(parameter.type, 0)) return false;
      function.parameters.push_back(std::move(parameter));
      if (IsPunct(")")) break;
      if (!Expect(",")) return false;
    }
    Next();  // ")"
    // The arrow arrives as two tokens, and comparing offsets makes sure they touch. "- >" is
    // therefore not an arrow and fails below as a missing body.
    if (IsPunct("-") && IsPunct(">", 1) && Peek(1).span.offset == Peek().span.end()) {
      Next();
      Next();
      if (!Attributes(function.return_attributes)) return false;
      TypeRef type;
      if (!Type(type, 0)) return false;
      function.return_type = type;
    }
    if (!IsPunct("{")) return FailHere(msg::Expected("a function body"));
    const Span open = Next().span;
    // Starts at 1 because the body's own "{" is already consumed; it stops on the matching "}".
    if (!SkipBalanced("}", 1)) return false;
    const Span close = Next().span;
    function.body = Join(open, close);
    function.span = Join(start, close);
    // Must come before the move below, which empties the function that the entry point copies
    // from.
    AddEntryPoint(function);
    module_.functions.push_back(std::move(function));
    return true;
  }

  void AddEntryPoint(const Function& function) {
    static constexpr std::pair<std::string_view, Stage> kStages[] = {
        {"vertex", Stage::kVertex}, {"fragment", Stage::kFragment}, {"compute", Stage::kCompute}};
    // The first stage attribute decides, so a function yields at most one entry point; without one
    // it is listed only in functions.
    for (const Attribute& attribute : function.attributes) {
      for (const auto& [name, stage] : kStages) {
        if (attribute.name != name) continue;
        module_.entry_points.push_back(
            EntryPoint{stage, function.name, function.parameters, function.span});
        return;
      }
    }
  }

  // var, const, override and let: a name, an optional type, an optional initialiser.
  bool ValueDecl() {
    Next();  // the keyword
    std::string_view name;
    Span name_span;
    if (!ExpectIdent("a name", name, name_span)) return false;
    if (IsPunct(":")) {
      Next();
      TypeRef type;
      if (!Type(type, 0)) return false;
    }
    if (IsPunct("=")) {
      Next();
      if (!SkipBalanced(";")) return false;
    }
    return Expect(";");
  }

  // Reads one declaration, choosing by its first word. Attributes come first and are passed on
  // only to functions; before other declarations they are checked for syntax and dropped.
  bool Global() {
    if (IsPunct(";")) {
      Next();
      return true;
    }
    const Span start = Peek().span;
    std::vector<Attribute> attributes;
    if (!Attributes(attributes)) return false;
    if (Peek().kind != TokenKind::kIdent) return FailHere(std::string(msg::kUnknownDeclaration));
    const std::string_view word = Peek().text;
    if (word == "fn") return FunctionDecl(std::move(attributes), start);
    if (word == "struct") return StructDecl();
    if (word == "const" || word == "override" || word == "let") return ValueDecl();
    if (word == "var") {
      if (IsPunct("<", 1)) {
        Next();
        Next();
        // ValueDecl steps over what it stands on: here the template list's ">".
        if (!SkipBalanced(">", 1)) return false;
      }
      return ValueDecl();
    }
    if (word == "enable" || word == "requires" || word == "const_assert") {
      Next();
      return SkipBalanced(";") && Expect(";");
    }
    if (word == "diagnostic") {
      Next();
      if (!Expect("(") || !SkipBalanced(")", 1)) return false;
      Next();
      return Expect(";");
    }
    return FailHere(std::string(msg::kUnknownDeclaration));
  }

  std::string_view text_;
  std::vector<Token> tokens_;
  size_t pos_ = 0;
  Module module_;
  SyntaxError error_;
};

}  // namespace

// The token views and the module's names both point into text, not into the token list, so the
// module may outlive the Parser.
std::variant<Module, SyntaxError> Parse(std::string_view text) {
  auto tokens = Tokenize(text);
  if (auto* error = std::get_if<SyntaxError>(&tokens)) return std::move(*error);
  return Parser(text, std::move(std::get<std::vector<Token>>(tokens))).Run();
}

}  // namespace zplatform::wgsl
