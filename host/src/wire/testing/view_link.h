// The page link of a browser view, as page hosting gives the wire one: posts, the view's shared
// regions and their rules; every document counts as on the allowed origin. For harnesses whose
// page is a real browser.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "host/src/wire/page_link.h"
#include "platform/browser/web_view.h"

namespace zantrel_host::wire::testing {

class ViewLink final : public PageLink {
 public:
  ViewLink(zplatform::browser::WebView& view, const zplatform::browser::Pump& pump)
      : view_(view), pump_(pump) {}

  bool PostJson(std::string_view json) override { return view_.PostJson(json, std::nullopt); }
  bool OnAllowedOrigin() override { return true; }
  zb::Result<std::shared_ptr<zplatform::shared_region::SharedRegion>> CreateRegion(
      uint64_t bytes) override {
    return view_.CreateSharedRegion(bytes);
  }
  zb::Status PostRegion(zplatform::shared_region::SharedRegion& region,
                        std::string_view json) override {
    return view_.PostSharedRegion(region, rules, json, &pump_);
  }

  zplatform::shared_region::RegionRules rules;

 private:
  zplatform::browser::WebView& view_;
  const zplatform::browser::Pump& pump_;
};

}  // namespace zantrel_host::wire::testing
