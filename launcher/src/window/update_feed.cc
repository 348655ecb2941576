/*
 * Forwards both feed operations straight to the host's update functions; the feed object keeps no
 * state, so each call asks the host afresh.
 */
#include "launcher/src/window/update_feed.h"

#include "host/src/product/update_state.h"

namespace launcher {
namespace {

class ProductUpdateFeed final : public UpdateFeed {
 public:
  nlohmann::ordered_json Message() override { return zantrel_host::launcher_update_message(); }
  bool Recheck() override { return zantrel_host::update_recheck(); }
};

}  // namespace

std::unique_ptr<UpdateFeed> MakeProductUpdateFeed() { return std::make_unique<ProductUpdateFeed>(); }

}  // namespace launcher
