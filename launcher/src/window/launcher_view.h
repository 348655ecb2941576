// The state of one launcher run, shared by the window's code and the page's event handlers.
// Single-threaded: everything runs on the launcher's thread. The window's loop holds the view;
// the handlers hold a LauncherViewHandle and do nothing once the view is gone.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/result.h"
#include "host/src/hosting/link_opener.h"
#include "host/src/process/environment.h"
#include "launcher/src/window/launcher.h"
#include "launcher/src/window/update_feed.h"
#include "platform/browser/web_view.h"
#include "platform/clock/clock.h"

namespace launcher {

// What the page may ask of the launcher window.
class LauncherWindowControl {
 public:
  virtual ~LauncherWindowControl() = default;
  virtual void SetTitle(std::string_view title) = 0;
  virtual void Minimize() = 0;
  // Moves the window with the pointer, as a press on a title bar would.
  virtual void StartMove() = 0;
};

// What the launcher uses of the rest of the program; members left unset get the program's own
// (the process environment, the system opener, the product's update state, the system clock,
// stderr).
struct LauncherServices {
  zantrel_host::EnvLookup env;
  zantrel_host::LinkOpener* opener = nullptr;
  UpdateFeed* updates = nullptr;
  zplatform::Clock* clock = nullptr;
  std::function<void(std::string_view line)> log;
};

// The launcher's result, written once: the first outcome or error wins, later ones are ignored.
class OutcomeCell {
 public:
  // False (and nothing changes) when something was recorded before.
  bool Record(LaunchOutcome outcome);
  bool RecordError(std::string text);
  bool recorded() const { return value_.has_value(); }
  // What was recorded, Closed when nothing was; empties the cell.
  zb::Result<LaunchOutcome> Take();

 private:
  std::optional<std::variant<LaunchOutcome, std::string>> value_;
};

class LauncherView {
 public:
  // Fills the services the caller left unset.
  LauncherView(const LauncherSettings& settings, LauncherServices services);
  LauncherView(const LauncherView&) = delete;
  LauncherView& operator=(const LauncherView&) = delete;

  const std::string allowed_origin;
  const std::string url;
  const std::filesystem::path user_data_folder;
  const std::filesystem::path logs_folder;
  const std::string version;
  const int64_t start;
  const bool fullscreen;
  const bool boot;

  // The launcher window; none until it exists and after teardown.
  LauncherWindowControl* window = nullptr;
  // The page's view; none until set-up made it and after teardown.
  std::unique_ptr<zplatform::browser::WebView> webview;
  OutcomeCell outcome;

  std::string last_update_message;  // the update text last posted to the page
  std::optional<int64_t> installing_since;  // clock ticks
  bool page_ready = false;
  bool offline_shown = false;
  bool allow_next_navigation = false;
  bool first_load_pending = true;
  // The address the offline page was shown at: only the main frame's document there speaks for
  // it. Taken from the navigation that starts inside the view's navigate-to-string call.
  std::string offline_address;
  bool showing_offline_page = false;  // inside that call

  const zantrel_host::EnvLookup& env() const { return services_.env; }
  zantrel_host::LinkOpener& opener() const { return *services_.opener; }
  UpdateFeed& updates() const { return *services_.updates; }
  zplatform::Clock& clock() const { return *services_.clock; }
  void Log(std::string_view line) const { services_.log(line); }

 private:
  std::unique_ptr<zantrel_host::LinkOpener> own_opener_;
  std::unique_ptr<UpdateFeed> own_updates_;
  LauncherServices services_;
};

// What the page's event handlers hold.
using LauncherViewHandle = std::weak_ptr<LauncherView>;

}  // namespace launcher
