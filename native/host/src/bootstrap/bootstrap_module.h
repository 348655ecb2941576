// The source text of the bootstrap module, as embedded in the executable.
#pragma once

#include <string_view>

namespace zantrel_host {

std::string_view BootstrapModuleSource();

}  // namespace zantrel_host
