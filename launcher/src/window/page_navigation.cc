// What the launcher view may show: the allowed origin, about:blank, the browser's error pages
// and the host's own offline page; everything else goes to the link policy.
#include "host/src/command_line/url_origin.h"
#include "host/src/hosting/link_policy.h"
#include "host/src/hosting/unicode_text.h"
#include "launcher/src/window/launcher_protocol.h"
#include "launcher/src/window/launcher_scripts.h"
#include "launcher/src/window/messages.h"
#include "platform/clock/clock.h"

namespace launcher {
namespace {

constexpr size_t kShownTargetCharacters = 120;

bool OnAllowedOrigin(const LauncherView& view, const std::string& address) {
  const auto origin = zantrel_host::UrlOrigin(address);
  return origin && *origin == view.allowed_origin;
}

void HandToLinkPolicy(LauncherView& view, const std::string& address) {
  const zantrel_host::LinkPolicyContext context{view.env(), view.opener(),
                                                [&view](std::string_view line) { view.Log(line); }};
  zantrel_host::OpenOffOriginLink(address, context);
}

void ShowOfflinePage(LauncherView& view, zplatform::browser::WebErrorStatus status) {
  view.Log(msg::PageFailed(static_cast<int>(status)));
  view.offline_shown = true;
  view.page_ready = false;
  view.offline_address.clear();
  // The free pass is for the navigation the view starts inside this call, and only for it: a
  // navigation the page starts later never finds it set.
  view.allow_next_navigation = true;
  view.showing_offline_page = true;
  view.webview->NavigateToString(OfflinePage(view.fullscreen, view.boot));
  view.showing_offline_page = false;
  view.allow_next_navigation = false;
}

}  // namespace

void on_launcher_navigation_starting(LauncherView& view,
                                     zplatform::browser::NavigationStarting& navigation) {
  const std::string& target = navigation.uri;
  if (view.allow_next_navigation) {
    view.allow_next_navigation = false;
    if (view.showing_offline_page) {
      view.offline_address = target;
      return;
    }
  }
  if (OnAllowedOrigin(view, target)) {
    view.page_ready = false;
    view.offline_shown = false;
    view.offline_address.clear();
    return;
  }
  if (target == "about:blank" || target.starts_with("chrome-error:")) return;
  navigation.cancel = true;
  view.Log(msg::NavigationBlocked(view.allowed_origin,
                                  zantrel_host::FirstCharacters(target, kShownTargetCharacters)));
  HandToLinkPolicy(view, target);
}

void on_launcher_new_window(LauncherView& view, const zplatform::browser::NewWindowRequest& request) {
  // The layer never opens the window; the link policy logs what becomes of the address.
  HandToLinkPolicy(view, request.uri);
}

void on_launcher_navigation_completed(LauncherView& view,
                                      const zplatform::browser::NavigationCompleted& completed) {
  if (view.offline_shown) return;
  if (completed.success) {
    if (!view.webview || !OnAllowedOrigin(view, view.webview->Source())) return;
    view.page_ready = true;
    view.last_update_message.clear();  // the new document hears the current state
    if (view.first_load_pending) {
      view.first_load_pending = false;
      const int64_t ms = (view.clock().Now() - view.start) / (zplatform::kClockFrequency / 1000);
      view.Log(msg::PageLoaded(ms));
    }
    return;
  }
  // The layer's own denials and the navigations cancelled above end this way.
  if (completed.status == zplatform::browser::WebErrorStatus::kOperationCanceled) return;
  if (!view.webview) return;
  ShowOfflinePage(view, completed.status);
}

void on_launcher_title_changed(LauncherView& view, const std::string& title) {
  if (!title.empty() && view.window) view.window->SetTitle(title);
}

}  // namespace launcher
