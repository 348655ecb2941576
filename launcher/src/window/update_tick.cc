#include <nlohmann/json.hpp>

#include "launcher/src/window/launcher_protocol.h"
#include "launcher/src/window/messages.h"
#include "platform/clock/clock.h"

namespace launcher {
namespace {

// The page shows "installing" at least this long before the launcher hands over.
constexpr int64_t kHandOverTicks = zplatform::kClockFrequency * 8 / 10;

}  // namespace

void launcher_update_tick(LauncherView& view) {
  if (view.outcome.recorded()) return;
  nlohmann::ordered_json message = view.updates().Message();
  const bool installing = message.is_object() && message.contains("state") &&
                          message["state"] == "installing";
  message["type"] = "update";
  const std::string text = message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  const int64_t now = view.clock().Now();

  // The offline page cannot show the state: the hand-over starts at once.
  if (installing && view.offline_shown && !view.installing_since) view.installing_since = now;
  if (view.page_ready && text != view.last_update_message && view.webview &&
      view.webview->PostJson(text, std::nullopt)) {
    // A post that failed is not remembered, so the next tick tries again.
    view.last_update_message = text;
    if (installing) view.installing_since = now;
  }
  if (installing && view.installing_since && now - *view.installing_since >= kHandOverTicks) {
    view.Log(msg::kUpdateHandOver);
    view.outcome.Record(UpdateDownloaded{});
  }
}

}  // namespace launcher
