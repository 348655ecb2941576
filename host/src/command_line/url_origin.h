// The origin of a web address, as the page gate and the product address check compare it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zantrel_host {

// "scheme://host[:port]" of an http or https address, scheme and authority lower-cased and the
// default port (80, 443) dropped. None for other schemes, an empty or malformed authority, and an
// authority holding "@" or "\" (user info could make the address read as another host).
std::optional<std::string> UrlOrigin(std::string_view address);

}  // namespace zantrel_host
