/*
 * Joins version and build id into a literal that never dangles.
 */
#include "host/src/product/product.h"

#include "build_id.h"

namespace zantrel_host {

std::string_view HostVersion() { return ZANTREL_VERSION "+" ZANTREL_BUILD_ID; }

}  // namespace zantrel_host
