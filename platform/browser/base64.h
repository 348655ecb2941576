// Base64 of protocol payloads (response bodies, screencast frames).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zplatform::browser {

std::string Base64Encode(std::string_view bytes);
// None for text that is not base64.
std::optional<std::string> Base64Decode(std::string_view text);

}  // namespace zplatform::browser
