// One HTTPS GET over libcurl with the client's rules: https only (redirects too), peer and host
// verified against the trust table's authorities, a connect time-out, a low-speed limit instead
// of a total time-out, and a size limit that holds whether or not the server announces a length.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "base/result.h"
#include "platform/signature/trust.h"

namespace zupdate {

struct HttpsGetOptions {
  long low_speed_limit = 1024;
  std::chrono::seconds low_speed_time{30};
  std::chrono::seconds connect_timeout{30};
  const zsig::TrustTable* trust = nullptr;  // never null here
  uint64_t max_bytes = 0;
};

// Feeds the body of a 200 answer to `sink` piece by piece. An error from the sink ends the
// transfer and is returned as it is; other errors carry a detail text alone (libcurl's, an HTTP
// status or a size), for the caller to frame.
[[nodiscard]] zb::Status HttpsGet(const std::string& url, const HttpsGetOptions& options,
                                  const std::function<zb::Status(std::span<const uint8_t>)>& sink);

}  // namespace zupdate
