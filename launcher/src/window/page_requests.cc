// The page's requests. Two senders may speak: the launcher page (its allowed origin) with every
// op, and, while it is shown, the offline page with play, close and retry.
#include <nlohmann/json.hpp>

#include "host/src/command_line/url_origin.h"
#include "host/src/hosting/link_policy.h"
#include "launcher/src/window/launcher_protocol.h"
#include "launcher/src/window/messages.h"

namespace launcher {
namespace {

enum class Sender { kNone, kLauncherPage, kOfflinePage };

Sender SenderOf(const LauncherView& view, const std::string& source) {
  const auto origin = zantrel_host::UrlOrigin(source);
  if (origin && *origin == view.allowed_origin) return Sender::kLauncherPage;
  // Only the document at the address the host put the offline page on speaks for it, and only
  // while the view still shows it: another document (about:blank, a page the offline page was
  // replaced by) would otherwise pass as ours and could play, close or retry.
  if (view.offline_shown && !view.offline_address.empty() && source == view.offline_address &&
      view.webview && view.webview->Source() == view.offline_address) {
    return Sender::kOfflinePage;
  }
  return Sender::kNone;
}

// Safe mode only for the integer 1 or true: 1.0, "1" and the rest are not.
bool SafeMode(const nlohmann::json& request) {
  const auto it = request.find("safe");
  if (it == request.end()) return false;
  if (it->is_boolean()) return it->get<bool>();
  if (it->is_number_integer()) return it->get<int64_t>() == 1;
  return false;
}

void PlayRequest(LauncherView& view, const nlohmann::json& request) {
  if (view.boot) {
    view.Log(msg::kPlayRefused);
    return;
  }
  const auto mode = request.find("mode");
  const bool windowed = mode != request.end() && mode->is_string() && *mode == "win";
  view.outcome.Record(Play{!windowed, SafeMode(request)});
}

void OpenLogs(LauncherView& view) {
  if (zantrel_host::BackgroundRun(view.env())) {
    view.Log(msg::kLogsNotOpened);
    return;
  }
  view.opener().Open(view.logs_folder.string());
}

void OpenLink(LauncherView& view, const nlohmann::json& request) {
  const auto url = request.find("url");
  if (url == request.end() || !url->is_string()) return;
  const zantrel_host::LinkPolicyContext context{view.env(), view.opener(),
                                                [&view](std::string_view line) { view.Log(line); }};
  zantrel_host::OpenOffOriginLink(url->get<std::string>(), context);
}

}  // namespace

void on_launcher_message(LauncherView& view, const zplatform::browser::WebMessage& message) {
  const Sender sender = SenderOf(view, message.source);
  if (sender == Sender::kNone) return;
  const nlohmann::json request = nlohmann::json::parse(message.json, nullptr, false);
  if (!request.is_object()) return;
  const auto op_member = request.find("op");
  if (op_member == request.end() || !op_member->is_string()) return;
  const std::string& op = op_member->get_ref<const std::string&>();
  if (sender == Sender::kOfflinePage && op != "play" && op != "close" && op != "retry") return;

  if (op == "play") {
    PlayRequest(view, request);
  } else if (op == "close") {
    view.outcome.Record(Closed{});
  } else if (op == "retry") {
    if (view.offline_shown && view.webview) view.webview->Navigate(view.url);
  } else if (op == "min") {
    if (view.window) view.window->Minimize();
  } else if (op == "drag") {
    if (view.window) view.window->StartMove();
  } else if (op == "logs") {
    OpenLogs(view);
  } else if (op == "open") {
    OpenLink(view, request);
  } else if (op == "recheck") {
    view.Log(view.updates().Recheck() ? msg::kRecheckStarted : msg::kRecheckSkipped);
  }
}

}  // namespace launcher
