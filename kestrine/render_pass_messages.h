// Texts of the render pass family.
#pragma once

#include <string_view>

namespace kestrine::msg {

// Every command of a render pass after its first `end()`, and a second `end()`.
inline constexpr std::string_view kRenderPassEnded =
    "GPURenderPassEncoder: the pass has already ended";

// The WebGPU implementation of this build has no multiview render passes: a pass begun with a
// non-zero `multiviewMask` reports this validation error.
inline constexpr std::string_view kMultiviewUnsupported =
    "multiviewMask is not supported by this build";

}  // namespace kestrine::msg
