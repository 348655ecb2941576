/*
 * Decides from ZANTREL_CROSS alone; values other than "1" give false.
 */
#include "host/src/cross_adapter.h"

namespace zantrel_host {

bool IsCrossAdapter(const EnvLookup& env) {
  const auto forced = env("ZANTREL_CROSS");
  if (forced == "1") return true;
  if (forced == "0") return false;
  return false;
}

}  // namespace zantrel_host
