// The host's scripts for a hosted page's own document, as embedded in the executable: the host
// bridge (the page's `host` object; it expects `__ZW_HOST` assigned in front of it) and the console
// forwarding script.
#pragma once

#include <string_view>

namespace zantrel_host {

std::string_view HostBridgeSource();
std::string_view ConsoleForwardSource();

}  // namespace zantrel_host
