// The parser of WGSL's global declarations. Function bodies and initialisers are taken as
// balanced runs of tokens; types, attributes and declarations are read to their parts.
// Brackets, template lists and blocks nest at most kMaxNesting deep, so that neither the
// recursion nor a hostile text can exhaust the stack.
#pragma once

#include <cstddef>
#include <string_view>
#include <variant>

#include "platform/wgsl/module.h"
#include "platform/wgsl/tokenizer.h"

namespace zplatform::wgsl {

inline constexpr size_t kMaxNesting = 64;

// The module of `text` (which must outlive it), or the first thing not recognised.
std::variant<Module, SyntaxError> Parse(std::string_view text);

}  // namespace zplatform::wgsl
