// What a product run says when the browser runtime is missing: the line, and (unless in a
// background run) a yes/no box offering the browser version of the game. The caller then ends
// the process with exit code 4.
#pragma once

#include <string_view>

#include "host/src/hosting/link_opener.h"
#include "host/src/process/environment.h"

namespace zantrel_host {

// The address of the browser version of the game: a setting of the build (ZANTREL_BROWSER_GAME_URL),
// the built-in game address by default.
std::string_view BrowserGameAddress();

// Yes hands `browser_address` to the link policy with `opener`; No, Escape or no display open
// nothing.
void WebView2MissingDialog(std::string_view browser_address, bool background, const EnvLookup& env,
                           LinkOpener& opener);

}  // namespace zantrel_host
