// A page link that records what the wire posts, over an in-process region.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/src/wire/page_link.h"
#include "platform/shared_region/memory/memory_region.h"

namespace zantrel_host::wire::testing {

class RecordingPage final : public PageLink {
 public:
  bool PostJson(std::string_view json) override {
    if (!allowed) return false;
    if (sink) {
      sink(json);
    } else {
      posts.emplace_back(json);
    }
    return true;
  }
  bool OnAllowedOrigin() override { return allowed && origin_allowed; }
  zb::Result<std::shared_ptr<zplatform::shared_region::SharedRegion>> CreateRegion(
      uint64_t bytes) override {
    ++creates;
    if (create_error) return zb::MakeError(zb::ErrorKind::kUnavailable, *create_error);
    if (!region) region = std::make_shared<zplatform::shared_region::MemoryRegion>(bytes);
    if (region->SizeBytes() == bytes) {
      return std::shared_ptr<zplatform::shared_region::SharedRegion>(region);
    }
    // Another size (a probe): a region of its own, leaving the wire's in place.
    others.push_back(std::make_shared<zplatform::shared_region::MemoryRegion>(bytes));
    return std::shared_ptr<zplatform::shared_region::SharedRegion>(others.back());
  }
  zb::Status PostRegion(zplatform::shared_region::SharedRegion&, std::string_view json) override {
    if (post_error) return zb::MakeError(zb::ErrorKind::kUnavailable, *post_error);
    region_posts.emplace_back(json);
    return zb::Ok();
  }

  // Posts so far, taken out.
  std::vector<std::string> Take() { return std::exchange(posts, {}); }

  bool allowed = true;
  // Only the origin check: posts are still recorded.
  bool origin_allowed = true;
  std::optional<std::string> create_error;
  std::optional<std::string> post_error;
  int creates = 0;
  // Set before the hello to hand out a region made earlier (the fuzz replay reuses one).
  std::shared_ptr<zplatform::shared_region::MemoryRegion> region;
  std::vector<std::string> posts;
  // When set, posts go here as they are made instead of into `posts` (the fuzz replay, where
  // an error storm would copy each text once more).
  std::function<void(std::string_view)> sink;
  std::vector<std::string> region_posts;
  std::vector<std::shared_ptr<zplatform::shared_region::MemoryRegion>> others;
};

}  // namespace zantrel_host::wire::testing
