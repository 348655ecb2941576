// The two documents' scripts of the launcher: the init script that gives the launcher page its
// window.host.launcher, and the built-in offline page.
#pragma once

#include <string>
#include <string_view>

namespace launcher {

// Added once per run to every document the view creates; gated to the top-level document of
// `allowed_origin`.
std::string launcher_init_script(std::string_view allowed_origin, std::string_view version,
                                 bool fullscreen, bool nc, bool boot);

// The page shown when the launcher page cannot be loaded: Retry, Play (not in a boot run, and
// in the saved mode) and Quit.
std::string OfflinePage(bool fullscreen, bool boot);

}  // namespace launcher
