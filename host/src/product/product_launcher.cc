/*
 * Decides whether a launcher window comes before the game, and builds that window's settings from
 * the options, the environment and host.json. LauncherWanted answers the first question without
 * looking at the data folder. ProductLauncher then checks that there is a data folder and hands
 * over to RunLauncher, which settles the address, fills the settings and calls the given run
 * function. The shorter overloads bind the process's environment, the runtime lookup and the
 * launcher window, which the longer ones take as parameters. Failures, exceptions from the run
 * included, come back as error results.
 */
#include "host/src/product/product_launcher.h"

#include <exception>
#include <string_view>
#include <utility>

#include "base/utf8.h"
#include "host/src/command_line/url_origin.h"
#include "host/src/hosting/browser_args.h"
#include "host/src/product/browser_runtime.h"
#include "host/src/product/host_json.h"
#include "host/src/product/messages.h"
#include "host/src/product/product.h"
#include "host/src/product/start_decision.h"
#include "platform/clock/clock.h"

namespace zantrel_host {
namespace {

namespace fs = std::filesystem;

// The safe mode the coming start will choose, as far as host.json tells before the start counts
// this run: the same rule over the same members.
uint8_t EstimatedSafeMode(const Options& options, const fs::path& data_folder) {
  // The optional is tested, not its value, so an explicit 0 wins over any count in the file.
  if (options.safe_mode) return *options.safe_mode;
  // With "fails" 2 and "pending" true the count is 3, which gives safe mode 2.
  return GuardSafeMode(FailedStarts(ReadHostJson(data_folder).content));
}

// The launcher starts in fullscreen unless the player last left the game windowed.
bool LastPlayedFullscreen(const fs::path& data_folder) {
  const auto prefs = ParseWindowPrefs(ReadHostJson(data_folder));
  // Without readable window settings the answer is fullscreen. Borderless and exclusive both count
  // as fullscreen.
  return !prefs || prefs->mode != SavedWindowMode::kWindowed;
}

// Where the launcher's "logs" button points: the folder holding the browser folder.
fs::path LogsFolderOf(fs::path user_data) {
  // "/data/webview2-data/" names the same folder as "/data/webview2-data", whose parent is /data.
  if (user_data.has_relative_path() && !user_data.has_filename()) user_data = user_data.parent_path();
  fs::path parent = user_data.parent_path();
  // A bare relative name such as "profile" has no parent, so the folder stands for itself.
  return parent.empty() ? user_data : parent;
}

zb::Result<launcher::LaunchOutcome> RunLauncher(const Options& options, const fs::path& data_folder,
                                                const EnvLookup& env, const LauncherRun& run) {
  // A missing address becomes empty text, which has no origin. The override can still supply the
  // launcher's address then.
  const std::string game = options.page_url.value_or("");

  std::optional<std::string> url;
  // The override is taken whole, path and query included. One that is not UTF-8 or has no origin
  // is passed over without a message, and the game's address is tried.
  if (auto override_url = env("ZANTREL_LAUNCHER_URL");
      override_url && zb::IsUtf8(*override_url) && UrlOrigin(*override_url)) {
    url = std::move(*override_url);
  } else if (auto game_origin = UrlOrigin(game)) {
    url = *game_origin + std::string(kLauncherPath);
  } else {
    return zb::MakeError(zb::ErrorKind::kInvalidInput, msg::NoLauncherUrl(game));
  }
  // Worked out from the address finally chosen, so it fits either branch, and before that string
  // is moved into the settings.
  auto origin = UrlOrigin(*url);
  if (!origin) return zb::MakeError(zb::ErrorKind::kInvalidInput, msg::BadLauncherUrl(*url));

  launcher::LauncherSettings settings;
  settings.url = std::move(*url);
  settings.allowed_origin = std::move(*origin);
  settings.fullscreen = LastPlayedFullscreen(data_folder);
  // The logs folder is derived from this one, so a chosen browser folder moves both.
  settings.user_data_folder =
      options.hud_data ? *options.hud_data : data_folder / kLauncherBrowserFolder;
  settings.logs_folder = LogsFolderOf(settings.user_data_folder);
  // True leaves the browser's own WebGPU on; false adds the switch that disables it.
  const bool own_webgpu = EstimatedSafeMode(options, data_folder) >= 2 || options.wire_native;
  settings.browser_args = WebView2BrowserArgs(
      options.wire_args ? std::optional<std::string_view>(*options.wire_args) : std::nullopt,
      own_webgpu, env);
  settings.version = std::string(HostVersion());
  const int64_t start = ProcessStartTicks();
  // Zero means the process's start time is not known; the present moment then stands in for it.
  settings.start = start != 0 ? start : zplatform::QpcNow();
  settings.background = options.background;
  settings.boot = false;
  return run(settings);
}

}  // namespace

bool LauncherWanted(const Options& options, const EnvLookup& env,
                    const RuntimeVersionLookup& runtime_version) {
  if (!options.product || options.no_launcher) return false;
  const std::optional<std::string> choice = env("ZANTREL_LAUNCHER");
  if (choice == "0") return false;
  if (choice != "1") {
    const std::optional<std::string> display = env("DISPLAY");
    if (options.background || !display || display->empty()) return false;
  }
  // The lookup comes last, so it runs only when nothing else has ruled the launcher out.
  return runtime_version().has_value();
}

bool LauncherWanted(const Options& options) {
  return LauncherWanted(options, ProcessEnv(), [] { return BrowserRuntimeVersion(); });
}

zb::Result<launcher::LaunchOutcome> ProductLauncher(const Options& options,
                                                    const std::optional<fs::path>& data_folder,
                                                    const EnvLookup& env, const LauncherRun& run) {
  // Checked before anything else, so even a launcher address from the environment cannot get past
  // it.
  if (!data_folder) return zb::MakeError(zb::ErrorKind::kInvalidInput, std::string(msg::kNoProductDataFolder));
  // The launcher window runs a browser and a loop of its own: whatever escapes it must not take
  // the game down with it.
  try {
    return RunLauncher(options, *data_folder, env, run);
  } catch (...) {
    // The exception's own text is dropped; whatever was thrown gives this one message.
    return zb::MakeError(zb::ErrorKind::kInternal, std::string(msg::kLauncherPanic));
  }
}

zb::Result<launcher::LaunchOutcome> ProductLauncher(const Options& options,
                                                    const std::optional<fs::path>& data_folder) {
  return ProductLauncher(options, data_folder, ProcessEnv(),
                         [](const launcher::LauncherSettings& settings) {
                           return launcher::run(settings);
                         });
}

}  // namespace zantrel_host
