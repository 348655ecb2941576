// zantrel-launcher-test: runs the launcher with settings from its command line and prints its
// outcome as one line, for tests and outside checks. Built with the tests, never installed.
//
//   zantrel-launcher-test --url <address> --data <folder> [--fullscreen] [--background] [--boot]
//                         [--args <browser switches>] [--installing <version>]
//
// Prints "play fullscreen=<0|1> safe=<0|1>", "closed", "update-downloaded" or "error: <text>"
// and exits 0; a command line it cannot read exits 2.
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "host/src/command_line/url_origin.h"
#include "host/src/product/product.h"
#include "launcher/src/window/launcher.h"
#include "launcher/src/window/launcher_view.h"
#include "launcher/src/window/update_feed.h"
#include "platform/clock/clock.h"

namespace {

// Built from one string literal, so its data() ends in a null and can go straight to fputs.
constexpr std::string_view kUsage =
    "usage: zantrel-launcher-test --url <address> --data <folder> [--fullscreen] [--background] "
    "[--boot] [--args <browser switches>] [--installing <version>]\n";

// An update state that says "installing" from the start.
class InstallingFeed final : public launcher::UpdateFeed {
 public:
  explicit InstallingFeed(std::string version) : version_(std::move(version)) {}
  nlohmann::ordered_json Message() override {
    nlohmann::ordered_json message;
    message["state"] = "installing";
    message["version"] = version_;
    return message;
  }
  // False means no recheck was started; the page's request is then logged as skipped.
  bool Recheck() override { return false; }

 private:
  std::string version_;
};

// What the command line asks for. Without `installing`, no update feed is handed to the launcher.
struct Command {
  launcher::LauncherSettings settings;
  std::optional<std::string> installing;
};

// Gives nothing for an unknown switch, a switch without its value, or a missing address or data
// folder. A repeated switch overrides the earlier one.
std::optional<Command> ReadCommand(int argc, char** argv) {
  Command command;
  command.settings.fullscreen = false;
  std::optional<std::filesystem::path> data;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // Moves i past the value, so the loop does not read it as a switch. The value is taken as it
    // stands: "--url --boot" makes "--boot" the address and leaves boot unset.
    auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= argc) return std::nullopt;
      return std::string(argv[++i]);
    };
    if (arg == "--fullscreen") {
      command.settings.fullscreen = true;
    } else if (arg == "--background") {
      command.settings.background = true;
    } else if (arg == "--boot") {
      command.settings.boot = true;
    } else if (arg == "--url" || arg == "--data" || arg == "--args" || arg == "--installing") {
      auto v = value();
      if (!v) return std::nullopt;
      if (arg == "--url") command.settings.url = *v;
      if (arg == "--data") data = *v;
      if (arg == "--args") command.settings.browser_args = *v;
      if (arg == "--installing") command.installing = *v;
    } else {
      return std::nullopt;
    }
  }
  if (command.settings.url.empty() || !data) return std::nullopt;
  // An address that yields no origin leaves this empty and is not a command line error.
  command.settings.allowed_origin = zantrel_host::UrlOrigin(command.settings.url).value_or("");
  // The browser's data gets a subfolder of its own, while the logs folder is the data folder
  // itself.
  command.settings.user_data_folder = *data / "webview2-data";
  command.settings.logs_folder = *data;
  command.settings.version = std::string(zantrel_host::HostVersion());
  // The launcher's load time is measured from here, so the parsing above is not counted.
  command.settings.start = zplatform::QpcNow();
  return command;
}

std::string OutcomeLine(const zb::Result<launcher::LaunchOutcome>& outcome) {
  if (!outcome.ok()) return "error: " + outcome.error().message;
  const launcher::LaunchOutcome& value = outcome.value();
  if (const auto* play = std::get_if<launcher::Play>(&value)) {
    return std::string("play fullscreen=") + (play->fullscreen ? "1" : "0") +
           " safe=" + (play->safe ? "1" : "0");
  }
  if (std::holds_alternative<launcher::UpdateDownloaded>(value)) return "update-downloaded";
  // Play and UpdateDownloaded are dealt with above; what remains is reported as closed.
  return "closed";
}

}  // namespace

int main(int argc, char** argv) {
  auto command = ReadCommand(argc, argv);
  if (!command) {
    std::fputs(kUsage.data(), stderr);
    return 2;
  }
  launcher::LauncherServices services;
  // Declared outside the if because services keeps a bare pointer to it, which must stay valid
  // until run returns.
  std::optional<InstallingFeed> installing;
  if (command->installing) {
    installing.emplace(*command->installing);
    services.updates = &*installing;
  }
  const auto outcome = launcher::run(command->settings, services);
  std::printf("%s\n", OutcomeLine(outcome).c_str());
  std::fflush(stdout);
  // An "error: " outcome also exits 0, so a caller has to read the printed line to tell how the
  // launcher ended.
  return 0;
}
