// Where product mode keeps host.json, host.log and the crash reports.
#pragma once

#include <filesystem>
#include <optional>

#include "host/src/process/environment.h"

namespace zantrel_host {

// First match: `data_option` (--data) unchanged; ZANTREL_DATA when set and not empty; else
// "Zantrel" in $XDG_DATA_HOME when that is absolute, else in $HOME/.local/share, else in the
// temporary folder ($TMPDIR, else /tmp).
std::filesystem::path DataFolder(const std::optional<std::filesystem::path>& data_option,
                                 const EnvLookup& env);

}  // namespace zantrel_host
