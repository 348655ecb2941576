// The page as the wire reaches it: posting replies (HudPoster), the origin gate, and the shared
// region it creates and hands to each new document. Page hosting implements it over the browser;
// tests use a recording link over an in-process region.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "base/result.h"
#include "host/src/window/shared.h"
#include "platform/shared_region/shared_region.h"

namespace zantrel_host::wire {

class PageLink : public HudPoster {
 public:
  // The web view's current document is on the allowed origin.
  virtual bool OnAllowedOrigin() = 0;
  virtual zb::Result<std::shared_ptr<zplatform::shared_region::SharedRegion>> CreateRegion(
      uint64_t bytes) = 0;
  // Hands the region to the current document with the JSON that describes its layout.
  virtual zb::Status PostRegion(zplatform::shared_region::SharedRegion& region,
                                std::string_view json) = 0;
};

}  // namespace zantrel_host::wire
