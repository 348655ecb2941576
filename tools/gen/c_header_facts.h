// Reads the ABI facts of a C header in the shape dawn_header_gen writes, and of the fact lines
// read off the library's own build (abi-facts.txt), into one canonical form so that the two can
// be compared line by line. Both sides go through the same canonical spelling of C types, so only
// differences of meaning remain: `const char*` and `char const *` are one type, and so are
// `struct WGPUX *` and `WGPUX *` where WGPUX names that structure.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace zgen {

enum class FactKind {
  kCallback,  // "cb": function pointer types named WGPU...Callback
  kConstant,  // "const": #define WGPU_...
  kEnum,      // "enum": enumeration values
  kFlag,      // "flag": bitmask values
  kStruct,    // "struct": member types and names in order
  kFunction,  // "fn": exported functions
};

struct Fact {
  FactKind kind;
  std::string name;  // the C name the fact is about
  std::string text;  // the whole fact in canonical form, e.g. "enum WGPUBackendType_Null=1"
};

// The canonical spelling of a C type: one space between tokens, `const` after the type it
// qualifies, no `struct` keyword and no WGPU_NULLABLE marker.
[[nodiscard]] std::string CanonicalType(std::string_view type);

// One line of abi-facts.txt.
[[nodiscard]] zb::Result<Fact> ParseFactLine(std::string_view line);

// Every fact the header declares. Function pointer types count as callbacks when their names
// have the form WGPU<name>Callback, the rule the fact lines were read with.
[[nodiscard]] zb::Result<std::vector<Fact>> ExtractHeaderFacts(std::string_view header);

}  // namespace zgen
