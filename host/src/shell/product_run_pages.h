// The pages the product-run tests serve from their loopback server: an HTML answer, and the
// launcher page that plays windowed as soon as it has loaded.
#pragma once

#include <string>
#include <utility>

#include "platform/browser/testing/loopback_server.h"

namespace zantrel_host::product_run_pages {

inline zplatform::browser::testing::HttpAnswer Html(std::string body) {
  zplatform::browser::testing::HttpAnswer answer;
  answer.body = "<!doctype html><meta charset=utf-8>" + std::move(body);
  return answer;
}

// Plays windowed once loaded (a later task, after the launcher's own load handling). The
// launcher window takes its page's title, so it is never the game window's "Quillane".
constexpr const char* kLauncherPage = R"(<title>Launcher</title><script>
addEventListener("load", () => setTimeout(() => window.host.launcher.play({ mode: "win" }), 0));
</script>)";

}  // namespace zantrel_host::product_run_pages
