/*
 * Joins configuration and embedded script into one text; the configuration is pasted in unparsed,
 * so it must already be valid JavaScript.
 */
#include "host/src/wire/page_script.h"

#include "gpu_wire_js_gen.h"

namespace zantrel_host::wire {

std::string_view PageScriptSource() { return js::kGpuWireJs; }

std::string PageScript(std::string_view cfg_json) {
  std::string text = "globalThis.__ZW_CFG = ";
  text += cfg_json;
  text += ";\n";
  text += js::kGpuWireJs;
  return text;
}

}  // namespace zantrel_host::wire
