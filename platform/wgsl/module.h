// What the parser keeps of a WGSL module. Every name and argument is a view into the parsed
// text, which must outlive the module.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "platform/wgsl/span.h"

namespace zplatform::wgsl {

// "@name" or "@name(arguments)"; each argument is its text without surrounding blanks.
struct Attribute {
  std::string_view name;
  std::vector<std::string_view> arguments;
  Span span;  // from "@" to the closing ")" or the name's end
};

// A type as written: its name and, for a templated type, the span of the whole.
struct TypeRef {
  std::string_view name;
  bool templated = false;
  Span span;
};

struct StructMember {
  std::vector<Attribute> attributes;
  std::string_view name;
  Span name_span;
  TypeRef type;
};

struct Struct {
  std::string_view name;
  Span name_span;
  std::vector<StructMember> members;
  Span span;
};

struct Parameter {
  std::vector<Attribute> attributes;
  std::string_view name;
  Span name_span;
  TypeRef type;
};

struct Function {
  std::vector<Attribute> attributes;
  std::string_view name;
  Span name_span;
  std::vector<Parameter> parameters;
  std::optional<TypeRef> return_type;
  std::vector<Attribute> return_attributes;
  Span body;  // from "{" to the matching "}"
  Span span;
};

enum class Stage : uint8_t { kVertex, kFragment, kCompute };

struct EntryPoint {
  Stage stage = Stage::kVertex;
  std::string_view name;
  std::vector<Parameter> arguments;
  Span span;  // the function's
};

struct Module {
  std::vector<Struct> structs;
  std::vector<Function> functions;
  std::vector<EntryPoint> entry_points;  // functions with a stage attribute, in text order

  const Struct* FindStruct(std::string_view name) const;
};

// The first attribute of that name, or null.
const Attribute* FindAttribute(const std::vector<Attribute>& attributes, std::string_view name);

}  // namespace zplatform::wgsl
