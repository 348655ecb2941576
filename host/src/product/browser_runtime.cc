/*
 * Caches the browser runtime's version behind one mutex. The first query runs the lookup and
 * stores its answer, even when that is none; a replacement lookup counts only before then.
 */
#include "host/src/product/browser_runtime.h"

#include <mutex>
#include <utility>

#include "host/src/hosting/runtime_version.h"

namespace zantrel_host {
namespace {

struct RuntimeCache {
  std::mutex mu;
  bool asked = false;
  std::optional<std::string> version;
  std::function<std::optional<std::string>()> lookup;
};

RuntimeCache& Cache() {
  static RuntimeCache cache;
  return cache;
}

}  // namespace

const std::optional<std::string>& BrowserRuntimeVersion() {
  RuntimeCache& cache = Cache();
  std::lock_guard lock(cache.mu);
  if (!cache.asked) {
    // The lock is held during the lookup, so concurrent callers wait for one answer, and a lookup
    // must not call back into these functions.
    cache.version = cache.lookup ? cache.lookup() : WebView2RuntimeVersion();
    cache.asked = true;
  }
  return cache.version;
}

void SetBrowserRuntimeLookup(std::function<std::optional<std::string>()> lookup) {
  RuntimeCache& cache = Cache();
  std::lock_guard lock(cache.mu);
  if (!cache.asked) cache.lookup = std::move(lookup);
}

}  // namespace zantrel_host
