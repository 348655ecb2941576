/*
 * Returns a view of the script text compiled in from the generated header.
 */
#include "native/host/src/bootstrap/bootstrap_module.h"

#include "native/host/src/bootstrap/bootstrap_js_gen.h"

namespace zantrel_host {

std::string_view BootstrapModuleSource() { return js::kBootstrapJs; }

}  // namespace zantrel_host
