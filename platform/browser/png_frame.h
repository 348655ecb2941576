// Screencast frames arrive as PNG holding premultiplied pixels; the host composites
// premultiplied RGBA.
#pragma once

#include <string_view>

#include "base/result.h"
#include "platform/browser/web_view.h"

namespace zplatform::browser {

[[nodiscard]] zb::Result<Frame> DecodePremultiplied(std::string_view png);

}  // namespace zplatform::browser
