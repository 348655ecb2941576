// The vertex-builtin rewrite: a vertex entry point that receives the vertex or instance index
// inside a structure parameter gets that parameter renamed and copied member by member at the
// start of its body, so that the body reads both indexes through explicit member copies. Pure
// text to text; what is not understood stays as the page wrote it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zantrel_host::wire {

// The rewritten text, or none when `code` is to be compiled unchanged: it fails the quick test,
// does not parse, has nothing to rewrite, cannot be located, or no longer parses once edited.
std::optional<std::string> RewriteVertexBuiltins(std::string_view code);

}  // namespace zantrel_host::wire
