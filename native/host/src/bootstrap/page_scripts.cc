/*
 * Returns views of the two script constants compiled in from the generated header.
 */
#include "native/host/src/bootstrap/page_scripts.h"

#include "native/host/src/bootstrap/page_scripts_js_gen.h"

namespace zantrel_host {

std::string_view HostBridgeSource() { return js::kHostBridgeJs; }
std::string_view ConsoleForwardSource() { return js::kConsoleForwardJs; }

}  // namespace zantrel_host
