// Every text the generators of tools/gen print: their usage lines and the reasons they refuse an
// input. Code and tests refer to these names, so each exact text is written once.
#pragma once

#include <string>
#include <string_view>

namespace zgen::msg {

inline constexpr std::string_view kHeaderGenUsage =
    "usage: dawn_header_gen <dawn.json> <webgpu_gen.h>\n";

inline std::string CannotRead(std::string_view path) {
  return "cannot read " + std::string(path);
}
inline std::string CannotWrite(std::string_view path) {
  return "cannot write " + std::string(path);
}
inline std::string NotJson(std::string_view path, std::string_view reason) {
  return std::string(path) + " is not JSON: " + std::string(reason);
}

// The API description is data we do not control; each refusal names the entry at fault.
inline std::string NotAnObject(std::string_view entry) {
  return "entry '" + std::string(entry) + "' is not an object";
}
inline std::string UnknownCategory(std::string_view entry, std::string_view category) {
  return "entry '" + std::string(entry) + "' has the unknown category '" + std::string(category) +
         "'";
}
// A tag we have not decided about could add entries or shift enum values: stop rather than guess.
inline std::string UnknownTag(std::string_view entry, std::string_view tag) {
  return "entry '" + std::string(entry) + "' has the tag '" + std::string(tag) +
         "', which the generator does not know; decide whether it is part of this build";
}
inline std::string NoValueRange(std::string_view entry) {
  return "enum value '" + std::string(entry) + "' is tagged but none of its tags owns a value range";
}
inline std::string UnknownType(std::string_view entry, std::string_view type) {
  return "entry '" + std::string(entry) + "' refers to the unknown type '" + std::string(type) + "'";
}
inline std::string TypeNotInBuild(std::string_view entry, std::string_view type) {
  return "entry '" + std::string(entry) + "' refers to '" + std::string(type) +
         "', which is not part of this build";
}
inline std::string UnknownAnnotation(std::string_view entry, std::string_view annotation) {
  return "entry '" + std::string(entry) + "' has the unknown annotation '" +
         std::string(annotation) + "'";
}
inline std::string BadField(std::string_view entry, std::string_view field) {
  return "entry '" + std::string(entry) + "' has a missing or malformed '" + std::string(field) +
         "'";
}
inline std::string DuplicateName(std::string_view name) {
  return "the C name " + std::string(name) + " is declared twice";
}
inline std::string DuplicateValue(std::string_view enum_name, std::string_view a,
                                  std::string_view b) {
  return "enum " + std::string(enum_name) + " gives " + std::string(a) + " and " +
         std::string(b) + " the same value";
}
inline std::string ValueOutOfRange(std::string_view name) {
  return "the value of " + std::string(name) + " does not fit its type";
}
inline std::string ChainedAndExtensible(std::string_view entry) {
  return "structure '" + std::string(entry) + "' is both chained and extensible";
}
inline std::string DependencyCycle(std::string_view entry) {
  return "structure '" + std::string(entry) + "' contains itself by value";
}

// Reading the facts of a header and the fact lines of the library's build.
inline std::string AtLine(int line, std::string_view what) {
  return "line " + std::to_string(line) + ": " + std::string(what);
}
inline std::string UnexpectedToken(std::string_view token) {
  return "unexpected '" + std::string(token) + "'";
}
inline std::string MissingToken(std::string_view token) {
  return "missing '" + std::string(token) + "'";
}
inline std::string ExpectedToken(std::string_view token) {
  return "expected '" + std::string(token) + "'";
}
inline std::string BadValue(std::string_view name) { return "bad value of " + std::string(name); }
inline constexpr std::string_view kFunctionWithoutName = "function without a name";
inline std::string MalformedFact(std::string_view line) {
  return "malformed fact: " + std::string(line);
}

}  // namespace zgen::msg
