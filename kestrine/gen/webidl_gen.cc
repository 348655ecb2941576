#include "kestrine/gen/webidl_gen.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <sstream>

namespace kestrine::gen {
namespace {

zb::Error Fail(int line, std::string what) {
  return zb::MakeError(zb::ErrorKind::kInvalidInput,
                       "line " + std::to_string(line) + ": " + std::move(what));
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
    text.remove_prefix(1);
  }
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
    text.remove_suffix(1);
  }
  return text;
}

// The next blank-separated word of `text`, removed from it.
std::string_view TakeWord(std::string_view& text) {
  text = Trim(text);
  size_t end = 0;
  while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end]))) ++end;
  std::string_view word = text.substr(0, end);
  text.remove_prefix(end);
  text = Trim(text);
  return word;
}

bool IsIdentifier(std::string_view text) {
  if (text.empty() || std::isdigit(static_cast<unsigned char>(text[0]))) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
  });
}

// The C++ type and the converter (an expression usable as a template argument) of a member.
struct Resolved {
  std::string type;
  std::string convert;
};

zb::Result<Resolved> Resolve(std::string_view text, int line) {
  text = Trim(text);
  std::string options = "kNoIntOptions";
  bool has_options = false;
  if (text.starts_with("[EnforceRange]")) {
    options = "kEnforceRange";
    has_options = true;
    text = Trim(text.substr(14));
  } else if (text.starts_with("[Clamp]")) {
    options = "kClamp";
    has_options = true;
    text = Trim(text.substr(7));
  }
  static const std::map<std::string_view, std::pair<std::string_view, std::string_view>>
      kIntegers = {
          {"unsigned short", {"uint16_t", "ConvertUnsignedShort"}},
          {"long", {"int32_t", "ConvertLong"}},
          {"unsigned long", {"uint32_t", "ConvertUnsignedLong"}},
          {"long long", {"int64_t", "ConvertLongLong"}},
          {"unsigned long long", {"uint64_t", "ConvertUnsignedLongLong"}},
      };
  static const std::map<std::string_view, std::pair<std::string_view, std::string_view>>
      kOthers = {
          {"double", {"double", "ConvertDouble"}},
          {"unrestricted double", {"double", "ConvertUnrestrictedDouble"}},
          {"float", {"float", "ConvertFloat"}},
          {"unrestricted float", {"float", "ConvertUnrestrictedFloat"}},
          {"boolean", {"bool", "ConvertBoolean"}},
          {"DOMString", {"std::string", "ConvertDOMString"}},
          {"ByteString", {"std::string", "ConvertByteString"}},
      };
  if (auto it = kIntegers.find(text); it != kIntegers.end()) {
    return Resolved{std::string(it->second.first),
                    "&" + std::string(it->second.second) + "<" + options + ">"};
  }
  if (has_options) return Fail(line, "integer options on a type that is not an integer");
  if (auto it = kOthers.find(text); it != kOthers.end()) {
    return Resolved{std::string(it->second.first), "&" + std::string(it->second.second)};
  }
  if (text.starts_with("ref ")) {
    std::string_view cls = Trim(text.substr(4));
    if (!IsIdentifier(cls)) return Fail(line, "bad class name '" + std::string(cls) + "'");
    return Resolved{"ObjectRef", "&ConvertRef<ClassId::k" + std::string(cls) + ">"};
  }
  if (text.starts_with("nullable ")) {
    Resolved inner;
    TRY_ASSIGN(inner, Resolve(text.substr(9), line));
    return Resolved{"std::optional<" + inner.type + ">",
                    "&ConvertNullable<" + inner.type + ", " + inner.convert + ">"};
  }
  if (text.starts_with("sequence<") && text.ends_with(">")) {
    Resolved inner;
    TRY_ASSIGN(inner, Resolve(text.substr(9, text.size() - 10), line));
    return Resolved{"std::vector<" + inner.type + ">",
                    "&ConvertSequence<" + inner.type + ", " + inner.convert + ">"};
  }
  if (text.starts_with("record<DOMString,") && text.ends_with(">")) {
    Resolved inner;
    TRY_ASSIGN(inner, Resolve(text.substr(17, text.size() - 18), line));
    return Resolved{"Record<" + inner.type + ">",
                    "&ConvertRecord<" + inner.type + ", " + inner.convert + ">"};
  }
  if (text.starts_with("custom ")) {
    std::string_view rest = text.substr(7);
    std::string_view type = TakeWord(rest);
    std::string_view convert = TakeWord(rest);
    if (type.empty() || convert.empty() || !rest.empty()) {
      return Fail(line, "custom needs a C++ type and a converter");
    }
    return Resolved{std::string(type), "&" + std::string(convert)};
  }
  if (IsIdentifier(text)) return Resolved{std::string(text), "&Convert" + std::string(text)};
  return Fail(line, "unknown type '" + std::string(text) + "'");
}

bool Indented(std::string_view raw) { return !raw.empty() && (raw[0] == ' ' || raw[0] == '\t'); }

// The shape word of a member line: "required", "optional" or "default(<expression>)", where the
// expression may hold blanks and balanced parentheses.
zb::Status TakeShape(std::string_view& rest, Member& member, int line) {
  rest = Trim(rest);
  if (rest.starts_with("required")) {
    member.shape = Shape::kRequired;
    rest.remove_prefix(8);
  } else if (rest.starts_with("optional")) {
    member.shape = Shape::kOptional;
    rest.remove_prefix(8);
  } else if (rest.starts_with("default(")) {
    int depth = 0;
    size_t i = 7;
    for (; i < rest.size(); ++i) {
      if (rest[i] == '(') ++depth;
      if (rest[i] == ')' && --depth == 0) break;
    }
    if (i == rest.size()) return Fail(line, "unbalanced default(...)");
    member.shape = Shape::kDefaulted;
    member.default_value = std::string(Trim(rest.substr(8, i - 8)));
    rest.remove_prefix(i + 1);
  } else {
    return Fail(line, "a member needs a shape: required, optional or default(...)");
  }
  if (!rest.empty() && !std::isspace(static_cast<unsigned char>(rest[0]))) {
    return Fail(line, "a blank must follow the shape");
  }
  rest = Trim(rest);
  return zb::Ok();
}

// ---- Emission ------------------------------------------------------------------------------

// The namespace of the V8-free vocabulary library (webgpu/).
constexpr std::string_view kVocabularyNamespace = "zwebgpu";

std::string Banner(std::string_view origin) {
  return "// Generated by kestrine/gen/webidl_gen from " + std::string(origin) +
         "; do not edit.\n";
}

std::string CppString(std::string_view text) { return "\"" + std::string(text) + "\""; }

// The parameters of every converter, after the opening parenthesis.
constexpr std::string_view kParameters =
    "    ConvScope& scope, v8::Local<v8::Value> value, Prefix prefix, const ErrorContext& context)";

// The enumeration itself, its size and its names, in the vocabulary's namespace.
void EmitEnumDeclaration(std::ostringstream& h, const Enum& e) {
  h << "enum class " << e.name << " : uint8_t {\n";
  for (size_t i = 0; i < e.values.size(); ++i) {
    h << "  " << EnumeratorName(e.values[i]) << " = " << i << ",\n";
  }
  h << "};\n";
  h << "inline constexpr size_t k" << e.name << "Count = " << e.values.size() << ";\n";
  h << "// The value's WebIDL string.\n";
  h << "std::string_view NameOf(" << e.name << " value);\n";
  h << "std::optional<" << e.name << "> Parse" << e.name << "(std::string_view name);\n";
  if (!e.display_names.empty()) {
    h << "// The value's name in upper camel case.\n";
    h << "std::string_view DisplayNameOf(" << e.name << " value);\n";
  }
  h << "\n";
}

// The binding names the vocabulary's enumeration as its own and declares its converter.
void EmitEnumConverterDeclaration(std::ostringstream& h, const Enum& e) {
  h << "using " << kVocabularyNamespace << "::" << e.name << ";\n";
  h << "using " << kVocabularyNamespace << "::k" << e.name << "Count;\n";
  h << "using " << kVocabularyNamespace << "::Parse" << e.name << ";\n";
  h << "// A value that is not a string fails with \"can not be converted to a enum\", a string\n"
       "// that names no value with the invalid-enum-value text.\n";
  h << "Converted<" << e.name << "> Convert" << e.name << "(\n" << kParameters << ";\n\n";
}

void EmitEnumDefinition(std::ostringstream& c, const Enum& e) {
  c << "// " << e.name << "\n\n";
  c << "namespace {\n";
  c << "constexpr std::array<std::string_view, " << e.values.size() << "> k" << e.name
    << "Names = {\n";
  for (const auto& v : e.values) c << "    " << CppString(v) << ",\n";
  c << "};\n";
  if (!e.display_names.empty()) {
    c << "constexpr std::array<std::string_view, " << e.values.size() << "> k" << e.name
      << "DisplayNames = {\n";
    for (const auto& v : e.display_names) c << "    " << CppString(v) << ",\n";
    c << "};\n";
  }
  std::vector<std::pair<std::string, size_t>> sorted;
  for (size_t i = 0; i < e.values.size(); ++i) sorted.emplace_back(e.values[i], i);
  std::sort(sorted.begin(), sorted.end());
  c << "// By name, for the binary search of Parse.\n";
  c << "constexpr std::array<std::pair<std::string_view, uint8_t>, " << e.values.size() << "> k"
    << e.name << "Sorted = {{\n";
  for (const auto& [name, index] : sorted) {
    c << "    {" << CppString(name) << ", " << index << "},\n";
  }
  c << "}};\n";
  c << "}  // namespace\n\n";
  c << "std::string_view NameOf(" << e.name << " value) {\n"
    << "  return k" << e.name << "Names[static_cast<size_t>(value)];\n}\n\n";
  if (!e.display_names.empty()) {
    c << "std::string_view DisplayNameOf(" << e.name << " value) {\n"
      << "  return k" << e.name << "DisplayNames[static_cast<size_t>(value)];\n}\n\n";
  }
  c << "std::optional<" << e.name << "> Parse" << e.name << "(std::string_view name) {\n"
    << "  auto it = std::lower_bound(k" << e.name << "Sorted.begin(), k" << e.name
    << "Sorted.end(), name,\n"
    << "                             [](const auto& entry, std::string_view key) {\n"
    << "                               return entry.first < key;\n"
    << "                             });\n"
    << "  if (it == k" << e.name << "Sorted.end() || it->first != name) return std::nullopt;\n"
    << "  return static_cast<" << e.name << ">(it->second);\n}\n\n";
}

void EmitEnumConverterDefinition(std::ostringstream& c, const Enum& e) {
  size_t longest = 0;
  for (const auto& v : e.values) longest = std::max(longest, v.size());
  c << "// " << e.name << "\n\n";
  c << "Converted<" << e.name << "> Convert" << e.name << "(\n" << kParameters << " {\n"
    << "  return ConvertEnum<" << e.name << ", " << longest << ">(scope, value, prefix, context,\n"
    << "      " << CppString(e.name) << ", &Parse" << e.name << ");\n}\n\n";
}

zb::Status EmitDictionary(std::ostringstream& h, std::ostringstream& c, const Dictionary& d,
                          std::map<std::string, std::string>& key_strings, int line) {
  std::vector<Resolved> resolved;
  h << "struct " << d.name << " {\n";
  for (const Member& m : d.members) {
    Resolved r;
    TRY_ASSIGN(r, Resolve(m.type, line));
    switch (m.shape) {
      case Shape::kRequired:
        h << "  " << r.type << " " << m.name << "{};\n";
        break;
      case Shape::kOptional:
        h << "  std::optional<" << r.type << "> " << m.name << ";\n";
        break;
      case Shape::kDefaulted:
        h << "  " << r.type << " " << m.name << " = " << m.default_value << ";\n";
        break;
    }
    resolved.push_back(std::move(r));
    key_strings.emplace(m.name, "kKey_" + m.name);
  }
  h << "};\n";
  h << "Converted<" << d.name << "> Convert" << d.name << "(\n" << kParameters << ";\n\n";

  c << "// " << d.name << "\n\n";
  c << "namespace {\n";
  for (const Member& m : d.members) {
    c << "const KeySlot kSlot_" << d.name << "_" << m.name << "(kKey_" << m.name << ");\n";
  }
  c << "}  // namespace\n\n";
  c << "Converted<" << d.name << "> Convert" << d.name << "(\n" << kParameters << " {\n";
  c << "  DictionaryReader reader(scope, value, prefix, context, " << CppString(d.name) << ");\n";
  c << "  if (ConversionErrorPtr error = reader.Begin()) return error;\n";
  c << "  " << d.name << " out;\n";
  for (size_t i = 0; i < d.members.size(); ++i) {
    const Member& m = d.members[i];
    const char* how = m.shape == Shape::kRequired   ? "Required"
                      : m.shape == Shape::kOptional ? "Optional"
                                                    : "Defaulted";
    c << "  if (ConversionErrorPtr error = reader." << how << "<\n"
      << "          " << resolved[i].convert << ">(\n"
      << "          kSlot_" << d.name << "_" << m.name << ", out." << m.name << ")) {\n"
      << "    return error;\n  }\n";
  }
  c << "  return out;\n}\n\n";
  return zb::Ok();
}

void EmitFeatures(std::ostringstream& c, const std::vector<Feature>& features) {
  std::vector<Feature> rows = features;
  std::stable_sort(rows.begin(), rows.end(), [](const Feature& a, const Feature& b) {
    if (a.native != b.native) return a.native;
    return a.bit < b.bit;
  });
  c << "// Native features first, then the WebGPU features, each by bit: the order in which\n"
       "// feature sets name their members.\n";
  c << "const std::array<FeatureRow, " << rows.size() << "> kFeatureRows = {{\n";
  for (const Feature& f : rows) {
    c << "    {" << CppString(f.name) << ", " << (f.native ? "FeatureWord::kNative"
                                                            : "FeatureWord::kWebGpu")
      << ", " << f.bit << ", "
      << (f.dawn.empty() ? "std::nullopt" : "WGPUFeatureName_" + f.dawn) << "},\n";
  }
  c << "}};\n\n";
  c << "std::span<const FeatureRow> FeatureRows() { return kFeatureRows; }\n\n";
}

// A row type per block: the name and the implementation's value, none where this build has none.
void EmitDawnNamesDeclaration(std::ostringstream& h, const DawnNames& d) {
  h << "struct " << d.name << " {\n"
    << "  std::string_view name;\n"
    << "  std::optional<" << d.dawn_type << "> core;\n"
    << "};\n";
  h << "// The rows in table order.\n";
  h << "std::span<const " << d.name << "> " << d.name << "Rows();\n";
  h << "// The row of `name`; none for a name the table does not hold.\n";
  h << "std::optional<" << d.name << "> Find" << d.name << "(std::string_view name);\n\n";
}

void EmitDawnNamesDefinition(std::ostringstream& c, const DawnNames& d) {
  c << "// " << d.name << "\n\n";
  c << "namespace {\n";
  c << "constexpr std::array<" << d.name << ", " << d.rows.size() << "> k" << d.name
    << "Rows = {{\n";
  for (const DawnName& row : d.rows) {
    c << "    {" << CppString(row.name) << ", "
      << (row.dawn.empty() ? std::string("std::nullopt") : d.dawn_type + "_" + row.dawn)
      << "},\n";
  }
  c << "}};\n";
  c << "}  // namespace\n\n";
  c << "std::span<const " << d.name << "> " << d.name << "Rows() { return k" << d.name
    << "Rows; }\n\n";
  c << "std::optional<" << d.name << "> Find" << d.name << "(std::string_view name) {\n"
    << "  for (const " << d.name << "& row : k" << d.name << "Rows) {\n"
    << "    if (row.name == name) return row;\n"
    << "  }\n"
    << "  return std::nullopt;\n}\n\n";
}

}  // namespace

std::string EnumeratorName(std::string_view value) {
  std::string out = "k";
  bool upper = true;
  for (char ch : value) {
    if (ch == '-' || ch == '_') {
      upper = true;
      continue;
    }
    out += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(ch))) : ch;
    upper = false;
  }
  return out;
}

zb::Result<Table> ParseTable(std::string_view text) {
  Table table;
  enum class Block { kNone, kEnum, kDictionary, kDawn } block = Block::kNone;
  std::istringstream lines{std::string(text)};
  std::string raw;
  int line = 0;
  while (std::getline(lines, raw)) {
    ++line;
    std::string_view content = raw;
    if (size_t hash = content.find('#'); hash != std::string_view::npos) {
      content = content.substr(0, hash);
    }
    if (Trim(content).empty()) continue;
    if (Indented(content)) {
      std::string_view rest = Trim(content);
      switch (block) {
        case Block::kNone:
          return Fail(line, "an indented line outside an enum, dictionary or dawn block");
        case Block::kEnum: {
          std::string_view value = TakeWord(rest);
          std::string_view display = TakeWord(rest);
          if (!rest.empty()) return Fail(line, "one enum value per line");
          Enum& e = table.enums.back();
          if (!display.empty()) {
            if (!IsIdentifier(std::string(display))) {
              return Fail(line, "bad display name '" + std::string(display) + "'");
            }
            if (e.display_names.size() != e.values.size()) {
              return Fail(line, "display names on every value of " + e.name + " or on none");
            }
            e.display_names.emplace_back(display);
          } else if (!e.display_names.empty()) {
            return Fail(line, "display names on every value of " + e.name + " or on none");
          }
          e.values.emplace_back(value);
          break;
        }
        case Block::kDawn: {
          DawnName row;
          row.name = std::string(TakeWord(rest));
          std::string_view dawn = TakeWord(rest);
          if (dawn.empty() || !rest.empty()) {
            return Fail(line, "a name line holds the name and the Dawn value or -");
          }
          if (dawn != "-") {
            // A suffix after "WGPUType_", so it may start with a digit ("2DArray").
            if (!IsIdentifier("_" + std::string(dawn))) {
              return Fail(line, "bad Dawn value '" + std::string(dawn) + "'");
            }
            row.dawn = std::string(dawn);
          }
          table.dawn_names.back().rows.push_back(std::move(row));
          break;
        }
        case Block::kDictionary: {
          Member member;
          member.name = std::string(TakeWord(rest));
          if (!IsIdentifier(member.name)) return Fail(line, "bad member name");
          TRY(TakeShape(rest, member, line));
          member.type = std::string(rest);
          TRY(Resolve(member.type, line));
          table.dictionaries.back().members.push_back(std::move(member));
          break;
        }
      }
      continue;
    }
    std::string_view rest = content;
    std::string_view keyword = TakeWord(rest);
    block = Block::kNone;
    if (keyword == "output") {
      table.stem = std::string(TakeWord(rest));
    } else if (keyword == "include") {
      table.includes.emplace_back(TakeWord(rest));
    } else if (keyword == "enum") {
      table.enums.push_back(Enum{std::string(TakeWord(rest)), {}, {}});
      block = Block::kEnum;
    } else if (keyword == "dictionary") {
      table.dictionaries.push_back(Dictionary{std::string(TakeWord(rest)), {}});
      block = Block::kDictionary;
    } else if (keyword == "dawn") {
      DawnNames names;
      names.name = std::string(TakeWord(rest));
      names.dawn_type = std::string(TakeWord(rest));
      if (!IsIdentifier(names.name) || !IsIdentifier(names.dawn_type)) {
        return Fail(line, "dawn needs a name and the implementation's type");
      }
      table.dawn_names.push_back(std::move(names));
      block = Block::kDawn;
    } else if (keyword == "feature") {
      Feature feature;
      feature.name = std::string(TakeWord(rest));
      std::string_view word = TakeWord(rest);
      if (word != "native" && word != "webgpu") return Fail(line, "word is native or webgpu");
      feature.native = word == "native";
      std::string bit(TakeWord(rest));
      if (bit.empty() || !std::all_of(bit.begin(), bit.end(), ::isdigit)) {
        return Fail(line, "bad bit");
      }
      feature.bit = std::stoi(bit);
      std::string_view dawn = TakeWord(rest);
      if (dawn.empty()) return Fail(line, "a feature names its Dawn feature or -");
      if (dawn != "-") feature.dawn = std::string(dawn);
      table.features.push_back(std::move(feature));
    } else {
      return Fail(line, "unknown keyword '" + std::string(keyword) + "'");
    }
    if (!rest.empty() && keyword != "feature") return Fail(line, "extra text after the name");
    if (keyword == "feature" && !rest.empty()) return Fail(line, "extra text after the feature");
  }
  if (table.stem.empty()) return Fail(line, "no output line");

  std::set<std::string> names;
  for (const Enum& e : table.enums) {
    if (!names.insert(e.name).second) return Fail(0, "'" + e.name + "' is defined twice");
    if (e.values.empty()) return Fail(0, "enum " + e.name + " has no values");
    if (e.values.size() > 256) return Fail(0, "enum " + e.name + " has too many values");
    std::set<std::string> seen;
    for (const auto& v : e.values) {
      if (!seen.insert(v).second) return Fail(0, e.name + " lists '" + v + "' twice");
    }
  }
  for (Dictionary& d : table.dictionaries) {
    if (!names.insert(d.name).second) return Fail(0, "'" + d.name + "' is defined twice");
    std::sort(d.members.begin(), d.members.end(),
              [](const Member& a, const Member& b) { return a.name < b.name; });
    for (size_t i = 1; i < d.members.size(); ++i) {
      if (d.members[i].name == d.members[i - 1].name) {
        return Fail(0, d.name + " lists '" + d.members[i].name + "' twice");
      }
    }
  }
  for (const DawnNames& d : table.dawn_names) {
    if (!names.insert(d.name).second) return Fail(0, "'" + d.name + "' is defined twice");
    if (d.rows.empty()) return Fail(0, "dawn " + d.name + " has no names");
    std::set<std::string> seen;
    for (const DawnName& row : d.rows) {
      if (!seen.insert(row.name).second) return Fail(0, d.name + " lists '" + row.name + "' twice");
    }
  }
  std::set<std::string> feature_names;
  std::set<std::pair<bool, int>> bits;
  for (const Feature& f : table.features) {
    if (!feature_names.insert(f.name).second) return Fail(0, "feature " + f.name + " twice");
    if (f.bit > 63) return Fail(0, "feature " + f.name + ": bit past 63");
    if (!bits.insert({f.native, f.bit}).second) {
      return Fail(0, "feature " + f.name + ": its bit is taken");
    }
  }
  return table;
}

zb::Result<std::vector<OutputFile>> Generate(const Table& table, std::string_view origin) {
  const std::string& stem = table.stem;
  const bool conversions = !table.enums.empty() || !table.dictionaries.empty();
  const bool vocabulary =
      !table.enums.empty() || !table.features.empty() || !table.dawn_names.empty();
  std::vector<OutputFile> files;

  if (vocabulary) {
    std::ostringstream h;
    std::ostringstream c;
    h << Banner(origin) << "#pragma once\n\n";
    h << "#include <cstddef>\n#include <cstdint>\n#include <optional>\n";
    if (!table.features.empty() || !table.dawn_names.empty()) h << "#include <span>\n";
    h << "#include <string_view>\n\n";
    if (!table.features.empty()) h << "#include \"webgpu/feature_words.h\"\n\n";
    if (!table.dawn_names.empty()) h << "#include \"platform/gpu/webgpu_gen.h\"\n\n";
    h << "namespace " << kVocabularyNamespace << " {\n\n";
    c << Banner(origin) << "#include \"webgpu/" << stem << "_gen.h\"\n\n";
    c << "#include <algorithm>\n#include <array>\n#include <utility>\n\n";
    c << "namespace " << kVocabularyNamespace << " {\n\n";
    for (const Enum& e : table.enums) EmitEnumDeclaration(h, e);
    for (const Enum& e : table.enums) EmitEnumDefinition(c, e);
    for (const DawnNames& d : table.dawn_names) EmitDawnNamesDeclaration(h, d);
    for (const DawnNames& d : table.dawn_names) EmitDawnNamesDefinition(c, d);
    if (!table.features.empty()) {
      h << "// The feature names: each with its word and bit, and the Dawn feature it stands\n"
           "// for.\n";
      h << "std::span<const FeatureRow> FeatureRows();\n\n";
      EmitFeatures(c, table.features);
    }
    h << "}  // namespace " << kVocabularyNamespace << "\n";
    c << "}  // namespace " << kVocabularyNamespace << "\n";
    files.push_back({"webgpu/" + stem + "_gen.h", h.str()});
    files.push_back({"webgpu/" + stem + "_gen.cc", c.str()});
  }

  if (conversions) {
    std::ostringstream h;
    std::ostringstream c;
    h << Banner(origin) << "#pragma once\n\n";
    h << "#include <v8-local-handle.h>\n#include <v8-value.h>\n\n";
    h << "#include <array>\n#include <cstddef>\n#include <cstdint>\n#include <optional>\n";
    h << "#include <string>\n#include <string_view>\n#include <vector>\n\n";
    h << "#include \"kestrine/object.h\"\n#include \"kestrine/webidl_error.h\"\n"
         "#include \"kestrine/webidl_primitives.h\"\n#include \"kestrine/webidl_scope.h\"\n";
    for (const auto& include : table.includes) h << "#include \"" << include << "\"\n";
    if (vocabulary) h << "#include \"webgpu/" << stem << "_gen.h\"\n";
    h << "\nnamespace kestrine {\n\n";
    if (!table.enums.empty()) {
      h << "// The enumerations are the vocabulary's (webgpu/" << stem
        << "_gen.h); the binding\n// adds their converters.\n";
      h << "using " << kVocabularyNamespace << "::NameOf;\n\n";
    }

    c << Banner(origin) << "#include \"kestrine/" << stem << "_gen.h\"\n\n";
    c << "#include <algorithm>\n#include <array>\n\n";
    c << "#include \"kestrine/webidl_dictionary.h\"\n#include \"kestrine/webidl_enum.h\"\n"
         "#include \"kestrine/webidl_keys.h\"\n#include \"kestrine/webidl_refs.h\"\n\n";
    c << "namespace kestrine {\n\n";

    for (const Enum& e : table.enums) EmitEnumConverterDeclaration(h, e);
    for (const Enum& e : table.enums) EmitEnumConverterDefinition(c, e);

    std::map<std::string, std::string> key_strings;
    std::ostringstream dict_code;
    for (const Dictionary& d : table.dictionaries) {
      TRY(EmitDictionary(h, dict_code, d, key_strings, 0));
    }
    if (!key_strings.empty()) {
      c << "// The member names, one static string each, shared by the dictionaries.\n";
      c << "namespace {\n";
      for (const auto& [name, symbol] : key_strings) {
        c << "const StaticKeyString " << symbol << "(" << CppString(name) << ");\n";
      }
      c << "}  // namespace\n\n";
    }
    c << dict_code.str();

    h << "}  // namespace kestrine\n";
    c << "}  // namespace kestrine\n";
    files.push_back({"kestrine/" + stem + "_gen.h", h.str()});
    files.push_back({"kestrine/" + stem + "_gen.cc", c.str()});
  }
  if (files.empty()) return Fail(0, "the table has nothing to generate");
  return files;
}

}  // namespace kestrine::gen
