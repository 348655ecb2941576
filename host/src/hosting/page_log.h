// The host's line for a page's {"t":"log"} message. The page's text is escaped: unescaped, a
// page could start lines of its own in stderr and host.log, such as forged "[host]" lines.
#pragma once

#include <string>
#include <string_view>

namespace zantrel_host {

std::string PageLogLine(std::string_view m);

}  // namespace zantrel_host
