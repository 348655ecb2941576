// The libcurl functions the transfers call, from libcurl opened at the first transfer: only the
// update check fetches, and libcurl brings some thirty libraries of its own (LDAP, Kerberos,
// SSH, RTMP, GnuTLS...) that every other run would load for nothing.
#pragma once

#include <curl/curl.h>

#include "base/result.h"
#include "platform/dynlib/system_library.h"

namespace zupdate {

inline constexpr char kCurlLibrary[] = "libcurl.so.4";

#define ZANTREL_CURL_FUNCTIONS(X)                                                       \
  X(curl_easy_cleanup) X(curl_easy_getinfo) X(curl_easy_init) X(curl_easy_perform)      \
  X(curl_easy_setopt) X(curl_easy_strerror) X(curl_global_init)

struct CurlFunctions {
  ZANTREL_CURL_FUNCTIONS(ZDYN_MEMBER)
};

// Loads libcurl and runs its global set-up, both at the first call from any thread; later calls
// give the same outcome. The error names the library, or the function it lacks.
[[nodiscard]] zb::Result<const CurlFunctions*> LoadCurl();

}  // namespace zupdate
