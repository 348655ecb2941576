// The vendor libraries behind --sl, --fsr and --xess, as start-up loads them. Loading and
// checking them is not built yet, so each load reports the library as unavailable; outside
// product mode that ends the start with exit code 1, as on a machine without the vendor files.
#pragma once

#include <string>

#include "base/result.h"

namespace zantrel_host {

struct Streamline {};
struct Ffx {};
struct Xess {
  std::string version;
};

zb::Result<Streamline> InitStreamline();
zb::Result<Ffx> LoadFfx();
zb::Result<Xess> LoadXess();

}  // namespace zantrel_host
