// The page script (gpu-wire.js, embedded at build time) as page hosting injects it: after an
// assignment of its configuration to globalThis.__ZW_CFG.
#pragma once

#include <string>
#include <string_view>

namespace zantrel_host::wire {

// The script itself, without configuration.
std::string_view PageScriptSource();

// "globalThis.__ZW_CFG = " + cfg_json + ";" and the script. `cfg_json` is a JSON object (the
// host writes it: {"raf": the --wire-raf value}).
std::string PageScript(std::string_view cfg_json);

}  // namespace zantrel_host::wire
