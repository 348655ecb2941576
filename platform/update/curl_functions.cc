#include "platform/update/curl_functions.h"

#include <vector>

namespace zupdate {
namespace {

zb::Result<CurlFunctions> LoadTable() {
  CurlFunctions table;
  ZDYN_OPEN_INTO(table, kCurlLibrary, ZANTREL_CURL_FUNCTIONS);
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
