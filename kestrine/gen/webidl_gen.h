// The binding's generator of WebIDL glue: reads a table of enumerations, dictionaries and
// feature names and writes up to two pairs of C++ files:
//
// - `webgpu/<stem>_gen.h/.cc`, the vocabulary without V8 (the enumerations with their names and
//   parsers, the feature table), in namespace zwebgpu, when the table has enumerations or
//   features;
// - `kestrine/<stem>_gen.h/.cc`, the binding's V8 conversions (the enumerations' converters, the
//   dictionaries), when the table has enumerations or dictionaries.
//
// The outputs are committed; a test regenerates them and fails on any difference.
//
// Table format (one item per line, `#` starts a comment; members are indented):
//
//   output <stem>                      names the generated files
//   include <header>                   a header the conversions need (custom converters)
//
//   enum <Name>                        an enumeration; its values follow, one per line, in
//     <value> [<display name>]         index order (the stored number is the position); a
//                                      display name in upper camel case, on every line or on
//                                      none, gives the vocabulary DisplayNameOf
//
//   dictionary <Name>                  a dictionary; its members follow, one per line:
//     <member> <shape> <type>          shape: required | optional | default(<C++ expression>)
//
//   feature <name> <word> <bit> <Dawn>  a feature name, its word (native or webgpu), its bit and
//                                       the Dawn feature it stands for (`-` for none)
//
//   dawn <Name> <WGPU type>            names onto the implementation's values of that type, by
//     <name> <Dawn value>              name: each line pairs a name with the enumerator's suffix
//                                      (`WGPUAddressMode_` + suffix), `-` where this build has
//                                      no such value; the vocabulary gets the rows in table order
//                                      and a lookup by name
//
// Member types: the WebIDL primitives (`[EnforceRange] unsigned long`, `[Clamp] unsigned
// short`, `unsigned long long`, `long`, `double`, `unrestricted double`, `float`, `boolean`,
// `DOMString`, `ByteString`), `ref <Class>` (a binding object), `sequence<T>`,
// `record<DOMString, T>`, `nullable <T>`, `custom <C++ type> <converter>`, and the name of an
// enumeration or dictionary (converted by `Convert<Name>`).
//
// Members are read, and laid out in the generated struct, in ascending code-point order of their
// names, whatever order the table lists them in.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace kestrine::gen {

struct Enum {
  std::string name;
  std::vector<std::string> values;
  // Each value's display name in upper camel case ("Bgra8UnormSrgb"), when the table gives
  // them: for all values or for none.
  std::vector<std::string> display_names;
};

enum class Shape { kRequired, kOptional, kDefaulted };

struct Member {
  std::string name;
  Shape shape = Shape::kRequired;
  std::string default_value;  // C++ expression, for kDefaulted
  std::string type;           // the type as the table writes it
};

struct Dictionary {
  std::string name;
  std::vector<Member> members;  // sorted by name after parsing
};

struct Feature {
  std::string name;
  bool native = false;  // word 0 (native) or word 1 (WebGPU)
  int bit = 0;
  std::string dawn;  // the WGPUFeatureName suffix, empty for none
};

struct DawnName {
  std::string name;
  std::string dawn;  // the enumerator's suffix, empty for none
};

struct DawnNames {
  std::string name;       // the rows' C++ name
  std::string dawn_type;  // the implementation's enumeration, e.g. WGPUAddressMode
  std::vector<DawnName> rows;
};

struct Table {
  std::string stem;
  std::vector<std::string> includes;
  std::vector<Enum> enums;
  std::vector<Dictionary> dictionaries;
  std::vector<Feature> features;
  std::vector<DawnNames> dawn_names;
};

struct OutputFile {
  std::string path;  // relative to the project: "webgpu/<stem>_gen.h", "kestrine/<stem>_gen.cc"
  std::string contents;
};

[[nodiscard]] zb::Result<Table> ParseTable(std::string_view text);
// The files of the table, vocabulary first. `origin` names the table in the outputs' first line
// (a path relative to the project).
[[nodiscard]] zb::Result<std::vector<OutputFile>> Generate(const Table& table,
                                                           std::string_view origin);

// The C++ spelling of an enumeration value: "rgba8unorm-srgb" -> "kRgba8unormSrgb".
std::string EnumeratorName(std::string_view value);

}  // namespace kestrine::gen
