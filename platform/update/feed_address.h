// Where the client looks for the feed: ZANTREL_UPDATE_URL when it is set, valid UTF-8 and not
// empty, else the build's ZANTREL_UPDATE_FEED. Used as a prefix exactly as given.
#pragma once

#include <string>

namespace zupdate {

std::string FeedAddress();

}  // namespace zupdate
