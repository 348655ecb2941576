/*
 * Keeps the first result of a launcher run until it is taken, and completes the view's services so
 * that its accessors can use them without null checks.
 */
#include "launcher/src/window/launcher_view.h"

#include "host/src/process/stderr_writer.h"

namespace launcher {

bool OutcomeCell::Record(LaunchOutcome outcome) {
  if (value_) return false;
  value_.emplace(std::move(outcome));
  return true;
}

bool OutcomeCell::RecordError(std::string text) {
  if (value_) return false;
  value_.emplace(std::move(text));
  return true;
}

zb::Result<LaunchOutcome> OutcomeCell::Take() {
  std::optional<std::variant<LaunchOutcome, std::string>> value;
  // The swap empties the cell, so a second Take gives Closed and a later Record is accepted again.
  value.swap(value_);
  if (!value) return LaunchOutcome(Closed{});
  // A recorded text becomes an error of kind kUnavailable, whatever step it came from.
  if (auto* text = std::get_if<std::string>(&*value)) {
    return zb::MakeError(zb::ErrorKind::kUnavailable, std::move(*text));
  }
  return std::get<LaunchOutcome>(std::move(*value));
}

LauncherView::LauncherView(const LauncherSettings& settings, LauncherServices services)
    : allowed_origin(settings.allowed_origin),
      url(settings.url),
      user_data_folder(settings.user_data_folder),
      logs_folder(settings.logs_folder),
      version(settings.version),
      start(settings.start),
      fullscreen(settings.fullscreen),
      boot(settings.boot),
      services_(std::move(services)) {
  if (!services_.env) services_.env = zantrel_host::ProcessEnv();
  // The own_ members keep the defaults alive for as long as the view, while services_ holds plain
  // pointers. An opener or feed passed in stays the caller's and must outlive its use here.
  if (!services_.opener) {
    own_opener_ = zantrel_host::MakeSystemLinkOpener();
    services_.opener = own_opener_.get();
  }
  if (!services_.updates) {
    own_updates_ = MakeProductUpdateFeed();
    services_.updates = own_updates_.get();
  }
  if (!services_.clock) services_.clock = &zplatform::SystemClock();
  if (!services_.log) services_.log = [](std::string_view line) { zantrel_host::WriteStderrLine(line); };
}

}  // namespace launcher
