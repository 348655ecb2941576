/*
 * Picks the feed's address prefix, reading the environment anew at each call and caching nothing.
 */
#include "platform/update/feed_address.h"

#include <cstdlib>

#include "base/utf8.h"

namespace zupdate {

std::string FeedAddress() {
  const char* value = std::getenv("ZANTREL_UPDATE_URL");
  if (value != nullptr && *value != '\0' && zb::IsUtf8(value)) return value;
  return ZANTREL_UPDATE_FEED;
}

}  // namespace zupdate
