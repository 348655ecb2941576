// The texts of the bind group layout family.
#pragma once

#include <string_view>

namespace kestrine::msg {

// createBindGroupLayout: an entry with no binding member or with several; a TypeError.
inline constexpr std::string_view kOneBindingMember =
    "Only one of 'buffer', 'sampler', 'texture', 'storageTexture', 'externalTexture' and "
    "'accelerationStructure' may be specified";

}  // namespace kestrine::msg
