/*
 * Prefixes a page's message and escapes it into one line.
 */
#include "host/src/hosting/page_log.h"

#include "base/line_escape.h"

namespace zantrel_host {

std::string PageLogLine(std::string_view m) { return "[page] " + zb::EscapeLine(m); }

}  // namespace zantrel_host
