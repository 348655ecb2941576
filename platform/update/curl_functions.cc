#include "platform/update/curl_functions.h"

#include <vector>

namespace zupdate {
namespace {

zb::Result<CurlFunctions> LoadTable() {
  static constexpr const char* kNames[] = {ZANTREL_CURL_FUNCTIONS(ZDYN_NAME)};
  TRY_ASSIGN(std::vector<void*> addresses,
             zplatform::dynlib::OpenSystemLibrary(kCurlLibrary, kNames));
  CurlFunctions table;
  size_t index = 0;
  ZANTREL_CURL_FUNCTIONS(ZDYN_FILL)
  // Not thread-safe in every libcurl version, so it runs here, under the table's once.
  table.curl_global_init(CURL_GLOBAL_DEFAULT);
  return table;
}

}  // namespace

zb::Result<const CurlFunctions*> LoadCurl() {
  static zplatform::dynlib::LazyTable<CurlFunctions> table(LoadTable);
  return table.Get();
}

}  // namespace zupdate
