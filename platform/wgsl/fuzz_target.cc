// libFuzzer target of the WGSL reader: any bytes must parse or be refused without a fault, and
// every span of a parsed module must lie inside the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/wgsl/parser.h"

namespace {

void CheckSpan(zplatform::wgsl::Span span, size_t size) {
  if (span.offset > size || span.length > size - span.offset) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto result = zplatform::wgsl::Parse(text);
  if (auto* module = std::get_if<zplatform::wgsl::Module>(&result)) {
    for (const auto& decl : module->structs) {
      CheckSpan(decl.span, size);
      for (const auto& member : decl.members) CheckSpan(member.type.span, size);
    }
    for (const auto& function : module->functions) {
      CheckSpan(function.span, size);
      CheckSpan(function.body, size);
      for (const auto& parameter : function.parameters) {
        CheckSpan(parameter.name_span, size);
        for (const auto& attribute : parameter.attributes) CheckSpan(attribute.span, size);
      }
    }
  } else {
    CheckSpan(std::get<zplatform::wgsl::SyntaxError>(result).span, size);
  }
  return 0;
}
