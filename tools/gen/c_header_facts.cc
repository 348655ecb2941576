/*
 * Turns C declarations and one-line fact records into the same canonical text. Header text is
 * split into tokens, with preprocessor lines set aside, and a cursor-driven parser recognizes each
 * declaration by its first word and appends facts in order. Fact lines are cut at their separators
 * and then pass through the same type, parameter and structure formatting, so equal declarations
 * give equal strings. Input that does not fit the expected shape ends the parse with an error
 * instead of being guessed at.
 */
#include "tools/gen/c_header_facts.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <regex>
#include <utility>

#include "tools/gen/messages.h"

namespace zgen {
namespace {

struct Token {
  std::string text;
  int line = 0;
};

bool IsWordChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool IsIdentifier(std::string_view text) {
  return !text.empty() && IsWordChar(text[0]) && !(text[0] >= '0' && text[0] <= '9');
}

zb::Error Unexpected(std::string_view what, int line) {
  return zb::MakeError(zb::ErrorKind::kInvalidInput, msg::AtLine(line, what));
}

// Splits C text into words and single punctuation characters. Comments are dropped; each
// preprocessor line is returned whole in `directives` instead.
std::vector<Token> Tokenize(std::string_view text, std::vector<Token>* directives) {
  // Punctuation always stands alone, so `char*` and `char *` both give the tokens `char` and `*`,
  // and spacing in the source cannot affect a comparison. `directives` may be null, in which case
  // preprocessor lines are dropped.
  std::vector<Token> tokens;
  int line = 1;
  // True until a token is seen on the current line; a `#` starts a directive only then. Blanks and
  // comments leave it unchanged.
  bool line_start = true;
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '\n') {
      ++line;
      line_start = true;
      ++i;
    } else if (c == ' ' || c == '\t' || c == '\r') {
      ++i;
    } else if (text.substr(i, 2) == "//") {
      while (i < text.size() && text[i] != '\n') ++i;
    } else if (text.substr(i, 2) == "/*") {
      const size_t end = text.find("*/", i + 2);
      const size_t stop = end == std::string_view::npos ? text.size() : end + 2;
      // Newlines inside the comment are counted here because the main loop jumps over them;
      // otherwise later errors would name too small a line. An unclosed comment runs to the end of
      // the text.
      for (size_t j = i; j < stop; ++j) line += text[j] == '\n';
      i = stop;
    } else if (c == '#' && line_start) {
      // The newline itself is left for the main loop, which counts it and sets line_start again.
      // On a last line without a newline, find gives npos and min turns that into the text's size.
      const size_t end = std::min(text.find('\n', i), text.size());
      if (directives) directives->push_back({std::string(text.substr(i, end - i)), line});
      i = end;
    } else if (c == '"') {
      // A quoted string stays one token with its quotes, so `extern "C" {` is exactly three
      // tokens, as HeaderParser::Run expects.
      const size_t end = text.find('"', i + 1);
      const size_t stop = end == std::string_view::npos ? text.size() : end + 1;
      tokens.push_back({std::string(text.substr(i, stop - i)), line});
      line_start = false;
      i = stop;
    } else if (IsWordChar(c)) {
      size_t j = i;
      while (j < text.size() && IsWordChar(text[j])) ++j;
      tokens.push_back({std::string(text.substr(i, j - i)), line});
      line_start = false;
      i = j;
    } else {
      tokens.push_back({std::string(1, c), line});
      line_start = false;
      ++i;
    }
  }
  return tokens;
}

// Works on the half-open range [begin, end). Dropping `struct` before the swap matters: `const
// struct WGPUX *` first becomes `const WGPUX *`, then `WGPUX const *`. With the keyword still
// there, the swap would move `const` past the wrong word.
std::string CanonicalTypeOf(const std::vector<Token>& tokens, size_t begin, size_t end) {
  std::vector<std::string> words;
  for (size_t i = begin; i < end; ++i) {
    if (tokens[i].text == "struct" || tokens[i].text == "WGPU_NULLABLE") continue;
    words.push_back(tokens[i].text);
  }
  if (words.size() >= 2 && words[0] == "const") std::swap(words[0], words[1]);
  std::string result;
  for (const std::string& word : words) {
    if (!result.empty()) result += ' ';
    result += word;
  }
  return result;
}

// "TYPE NAME" -> {canonical TYPE, NAME}; a declaration without a name keeps an empty name.
std::pair<std::string, std::string> SplitDeclaration(const std::vector<Token>& tokens,
                                                     size_t begin, size_t end) {
  // A single word is a type, not a name, so `void` alone stays whole. A range ending in `*` has no
  // name either, since `*` is not an identifier.
  if (end - begin >= 2 && IsIdentifier(tokens[end - 1].text)) {
    return {CanonicalTypeOf(tokens, begin, end - 1), tokens[end - 1].text};
  }
  return {CanonicalTypeOf(tokens, begin, end), ""};
}

// "(A a, B const * b)" between `begin` (after the parenthesis) and `end` (at the closing one).
std::string CanonicalParameters(const std::vector<Token>& tokens, size_t begin, size_t end) {
  std::vector<std::string> types;
  size_t start = begin;
  // The loop runs one step past the last token so that the final parameter, which no comma
  // follows, is also stored. Testing `i == end` first avoids reading tokens[end], which does not
  // exist when the range covers the whole vector.
  for (size_t i = begin; i <= end; ++i) {
    if (i == end || tokens[i].text == ",") {
      if (i > start) types.push_back(SplitDeclaration(tokens, start, i).first);
      start = i + 1;
    }
  }
  // In C, `(void)` declares no parameters, so it gets the same text as an empty list: `()`.
  if (types.size() == 1 && types[0] == "void") types.clear();
  std::string result = "(";
  for (size_t i = 0; i < types.size(); ++i) {
    if (i) result += ',';
    result += types[i];
  }
  return result + ")";
}

// Member names and order are part of the text, unlike parameter names, which are dropped. Two
// members give `struct X {WGPUBool a; char const * b;}`.
std::string StructText(const std::string& name,
                       const std::vector<std::pair<std::string, std::string>>& members) {
  std::string text = "struct " + name + " {";
  for (size_t i = 0; i < members.size(); ++i) {
    if (i) text += ' ';
    text += members[i].first + " " + members[i].second + ";";
  }
  return text + "}";
}

bool ParseNumber(std::string_view text, uint64_t* value) {
  // strtoull needs a terminated string, which a string_view does not promise.
  const std::string copy(text);
  if (copy.empty()) return false;
  char* end = nullptr;
  // strtoull sets errno on overflow but does not clear it on success, so a stale value would
  // reject a good number. Base 0 lets the prefix choose the radix: `0x10` gives 16. The end check
  // refuses trailing characters, as in `12u`.
  errno = 0;
  *value = std::strtoull(copy.c_str(), &end, 0);
  return errno == 0 && end == copy.c_str() + copy.size();
}

// Used with regex_match, so the whole name must fit, with at least one character between `WGPU`
// and `Callback`. The pattern is built once, on first use.
const std::regex& CallbackName() {
  static const std::regex kPattern("WGPU\\w+Callback");
  return kPattern;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return text;
}

// "(X)" -> "X" when the parentheses enclose the whole value.
std::string StripOuterParentheses(std::string_view value) {
  if (value.size() >= 2 && value.front() == '(' && value.back() == ')') {
    int depth = 0;
    for (size_t i = 0; i < value.size(); ++i) {
      depth += value[i] == '(' ? 1 : value[i] == ')' ? -1 : 0;
      // Depth reaching zero before the last character means the first parenthesis closes early.
      // `(1)+(2)` is therefore returned unchanged, while `(UINT32_C(1))` becomes `UINT32_C(1)`.
      if (depth == 0 && i + 1 < value.size()) return std::string(value);
    }
    return std::string(Trim(value.substr(1, value.size() - 2)));
  }
  return std::string(value);
}

// A recursive-descent style reader over the token vector. pos_ marks the start of the next
// declaration; each Read method checks the tokens ahead, adds its fact if there is one, and moves
// pos_ past the declaration only on success. Run moves the facts out, so a parser serves for one
// run.
class HeaderParser {
 public:
  explicit HeaderParser(std::string_view header) {
    tokens_ = Tokenize(header, &directives_);
  }

  zb::Result<std::vector<Fact>> Run() {
    // Directives are kept apart from the tokens, so constants come first in the result, wherever
    // they stand in the header.
    TRY(ReadDirectives());
    while (pos_ < tokens_.size()) {
      const std::string& word = tokens_[pos_].text;
      if (word == "extern" && pos_ + 2 < tokens_.size() && tokens_[pos_ + 2].text == "{") {
        pos_ += 3;  // extern "C" {
      } else if (word == "}") {
        ++pos_;  // end of extern "C"
      } else if (word == "typedef") {
        TRY(ReadTypedef());
      } else if (word == "struct") {
        TRY(ReadStruct());
      } else if (word == "static") {
        TRY(ReadFlag());
      } else if (word == "WGPU_EXPORT") {
        TRY(ReadFunction());
      } else {
        // An unknown declaration is an error rather than skipped, so a new form in the header
        // cannot silently vanish from the comparison.
        return Unexpected(msg::UnexpectedToken(word), tokens_[pos_].line);
      }
    }
    return std::move(facts_);
  }

 private:
  zb::Status ReadDirectives() {
    // The pattern needs blanks and then a value after the name. An empty `#define WGPU_EXPORT` or
    // a macro with parameters does not match and yields no fact.
    static const std::regex kDefine(R"(#\s*define\s+(WGPU_\w+)\s+(.+))");
    for (const Token& directive : directives_) {
      std::smatch match;
      if (!std::regex_match(directive.text, match, kDefine)) continue;
      std::string value = StripOuterParentheses(Trim(match[2].str()));
      // ParseFactLine removes spaces from constants too, so both sides agree. `#define WGPU_TRUE
      // (UINT32_C(1))` becomes `const WGPU_TRUE=UINT32_C(1)`.
      std::erase(value, ' ');
      facts_.push_back({FactKind::kConstant, match[1].str(),
                        "const " + match[1].str() + "=" + value});
    }
    return zb::Ok();
  }

  // Index of the next token equal to `text` at or after pos_.
  zb::Result<size_t> Find(std::string_view text) const {
    for (size_t i = pos_; i < tokens_.size(); ++i) {
      if (tokens_[i].text == text) return i;
    }
    return Unexpected(msg::MissingToken(text), tokens_.back().line);
  }

  // An index past the end is reported as a missing token on the last token's line, so callers may
  // look ahead without checking the size. They rely on this to prove that earlier positions exist
  // as well.
  zb::Status Expect(size_t index, std::string_view text) const {
    if (index >= tokens_.size() || tokens_[index].text != text) {
      const int line = index < tokens_.size() ? tokens_[index].line : tokens_.back().line;
      return Unexpected(msg::ExpectedToken(text), line);
    }
    return zb::Ok();
  }

  zb::Status ReadTypedef() {
    // Enums must branch off first: they contain no parenthesis, so the code below would skip them
    // as plain typedefs and lose their values.
    if (pos_ + 1 < tokens_.size() && tokens_[pos_ + 1].text == "enum") return ReadEnum();
    size_t end;
    TRY_ASSIGN(end, Find(";"));
    // typedef RET (*NAME)(PARAMS);
    size_t open = pos_;
    while (open < end && tokens_[open].text != "(") ++open;
    if (open < end) {
      // Counting from `open`, the tokens are `(`, `*`, NAME, `)`, `(`, so the parameters begin at
      // open + 5 and end before the `)` at end - 1.
      TRY(Expect(open + 1, "*"));
      TRY(Expect(open + 3, ")"));
      TRY(Expect(open + 4, "("));
      TRY(Expect(end - 1, ")"));
      const std::string& name = tokens_[open + 2].text;
      // Other function pointer types must still have the expected shape, but they add no fact.
      if (std::regex_match(name, CallbackName())) {
        facts_.push_back({FactKind::kCallback, name,
                          "cb " + name + " " + CanonicalTypeOf(tokens_, pos_ + 1, open) + " " +
                              CanonicalParameters(tokens_, open + 5, end - 1)});
      }
    }
    // Other typedefs (handles, forward names, aliases, flag types) carry no fact of their own.
    pos_ = end + 1;
    return zb::Ok();
  }

  // typedef enum NAME { A = 1, B = 2 } NAME;
  zb::Status ReadEnum() {
    TRY(Expect(pos_ + 3, "{"));
    const std::string name = tokens_[pos_ + 2].text;
    size_t i = pos_ + 4;
    while (i < tokens_.size() && tokens_[i].text != "}") {
      // Each value must be written out; an enumerator that relies on C's implicit numbering is
      // refused.
      TRY(Expect(i + 1, "="));
      uint64_t value;
      if (i + 2 >= tokens_.size() || !ParseNumber(tokens_[i + 2].text, &value)) {
        return Unexpected(msg::BadValue(tokens_[i].text), tokens_[i].line);
      }
      // Values are stored in decimal, so the spelling in the source does not matter: `0x00050001`
      // and `327681` both give 327681.
      facts_.push_back({FactKind::kEnum, tokens_[i].text,
                        "enum " + tokens_[i].text + "=" + std::to_string(value)});
      i += 3;
      // The comma is optional, which allows the last enumerator to end with or without one.
      if (i < tokens_.size() && tokens_[i].text == ",") ++i;
    }
    TRY(Expect(i, "}"));
    TRY(Expect(i + 1, name));
    TRY(Expect(i + 2, ";"));
    pos_ = i + 3;
    return zb::Ok();
  }

  // struct NAME { TYPE name; ... };
  zb::Status ReadStruct() {
    // Finding `{` at pos_ + 2 also shows that the name at pos_ + 1 exists.
    TRY(Expect(pos_ + 2, "{"));
    const std::string name = tokens_[pos_ + 1].text;
    std::vector<std::pair<std::string, std::string>> members;
    size_t start = pos_ + 3;
    size_t i = start;
    for (; i < tokens_.size() && tokens_[i].text != "}"; ++i) {
      if (tokens_[i].text == ";") {
        // `start` is the first token of the current member, so the range up to the semicolon holds
        // its type and name.
        members.push_back(SplitDeclaration(tokens_, start, i));
        start = i + 1;
      }
    }
    TRY(Expect(i, "}"));
    TRY(Expect(i + 1, ";"));
    facts_.push_back({FactKind::kStruct, name, StructText(name, members)});
    pos_ = i + 2;
    return zb::Ok();
  }

  // static const TYPE NAME = VALUE;
  zb::Status ReadFlag() {
    TRY(Expect(pos_ + 1, "const"));
    TRY(Expect(pos_ + 4, "="));
    // The declaration is exactly seven tokens. Checking the last one before reading the name and
    // value guarantees that both indexes are in range.
    TRY(Expect(pos_ + 6, ";"));
    const std::string& name = tokens_[pos_ + 3].text;
    uint64_t value;
    if (!ParseNumber(tokens_[pos_ + 5].text, &value)) {
      return Unexpected(msg::BadValue(name), tokens_[pos_].line);
    }
    facts_.push_back({FactKind::kFlag, name, "flag " + name + "=" + std::to_string(value)});
    pos_ += 7;
    return zb::Ok();
  }

  // WGPU_EXPORT RET NAME(PARAMS);
  zb::Status ReadFunction() {
    size_t open;
    TRY_ASSIGN(open, Find("("));
    size_t end;
    TRY_ASSIGN(end, Find(";"));
    TRY(Expect(end - 1, ")"));
    // With the marker at pos_, a return type and a name need at least one token each, so the
    // parenthesis can be no earlier than pos_ + 3.
    if (open < pos_ + 3) return Unexpected(msg::kFunctionWithoutName, tokens_[pos_].line);
    const std::string& name = tokens_[open - 1].text;
    facts_.push_back({FactKind::kFunction, name,
                      "fn " + name + " " + CanonicalTypeOf(tokens_, pos_ + 1, open - 1) + " " +
                          CanonicalParameters(tokens_, open + 1, end - 1)});
    pos_ = end + 1;
    return zb::Ok();
  }

  std::vector<Token> tokens_;
  std::vector<Token> directives_;
  size_t pos_ = 0;
  std::vector<Fact> facts_;
};

zb::Error BadLine(std::string_view line) {
  return zb::MakeError(zb::ErrorKind::kInvalidInput, msg::MalformedFact(line));
}

// "NAME RET (A,B)" of a cb or fn line.
zb::Result<Fact> ParseSignature(FactKind kind, std::string_view prefix, std::string_view rest,
                                std::string_view line) {
  // The name ends at the first space and the parameters start at the last parenthesis, so the
  // return type between them may contain spaces. In `wgpuXGet char const * (WGPUX)` it is `char
  // const *`.
  const size_t space = rest.find(' ');
  const size_t open = rest.rfind('(');
  if (space == std::string_view::npos || open == std::string_view::npos || open < space ||
      rest.back() != ')') {
    return BadLine(line);
  }
  const std::string name(rest.substr(0, space));
  const std::string returns = CanonicalType(rest.substr(space + 1, open - space - 1));
  // Only the text between the parentheses is tokenized, so the parameter range is the whole
  // vector. No directive list is needed for a fact line.
  std::vector<Token> tokens = Tokenize(rest.substr(open + 1, rest.size() - open - 2), nullptr);
  return Fact{kind, name,
              std::string(prefix) + " " + name + " " + returns + " " +
                  CanonicalParameters(tokens, 0, tokens.size())};
}

}  // namespace

std::string CanonicalType(std::string_view type) {
  const std::vector<Token> tokens = Tokenize(type, nullptr);
  return CanonicalTypeOf(tokens, 0, tokens.size());
}

zb::Result<Fact> ParseFactLine(std::string_view line) {
  line = Trim(line);
  const size_t space = line.find(' ');
  if (space == std::string_view::npos) return BadLine(line);
  const std::string_view kind = line.substr(0, space);
  // Trim has removed trailing blanks, so something follows the first space and `rest` is never
  // empty; the rest.back() calls depend on that.
  const std::string_view rest = line.substr(space + 1);
  if (kind == "cb") return ParseSignature(FactKind::kCallback, kind, rest, line);
  if (kind == "fn") return ParseSignature(FactKind::kFunction, kind, rest, line);
  if (kind == "const" || kind == "enum" || kind == "flag") {
    const size_t equals = rest.find('=');
    if (equals == std::string_view::npos) return BadLine(line);
    const std::string name(rest.substr(0, equals));
    std::string value(rest.substr(equals + 1));
    if (kind == "const") {
      std::erase(value, ' ');
      return Fact{FactKind::kConstant, name, "const " + name + "=" + value};
    }
    uint64_t number;
    // Enum and flag values are parsed and printed again, so hexadecimal and decimal spellings of
    // one number match the header side.
    if (!ParseNumber(value, &number)) return BadLine(line);
    return Fact{kind == "enum" ? FactKind::kEnum : FactKind::kFlag, name,
                std::string(kind) + " " + name + "=" + std::to_string(number)};
  }
  if (kind == "struct") {
    const size_t open = rest.find('{');
    // With `{` present and `}` last, the length computed for the text between them cannot drop
    // below zero.
    if (open == std::string_view::npos || rest.back() != '}') return BadLine(line);
    const std::string name(Trim(rest.substr(0, open)));
    const std::vector<Token> tokens =
        Tokenize(rest.substr(open + 1, rest.size() - open - 2), nullptr);
    std::vector<std::pair<std::string, std::string>> members;
    size_t start = 0;
    for (size_t i = 0; i < tokens.size(); ++i) {
      if (tokens[i].text == ";") {
        members.push_back(SplitDeclaration(tokens, start, i));
        start = i + 1;
      }
    }
    // Each semicolon moves `start` past itself, so tokens left over mean the last member lacks its
    // semicolon. An empty body passes, as both sides are zero.
    if (start != tokens.size()) return BadLine(line);
    return Fact{FactKind::kStruct, name, StructText(name, members)};
  }
  return BadLine(line);
}

zb::Result<std::vector<Fact>> ExtractHeaderFacts(std::string_view header) {
  return HeaderParser(header).Run();
}

}  // namespace zgen
