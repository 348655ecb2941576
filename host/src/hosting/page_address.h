// What the page layer shows: a page of a local folder served under the one virtual host, or a
// remote http(s) address; the address the layer navigates to and the origin it accepts.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

#include "base/result.h"

namespace zantrel_host {

// Every local page is served under this host. ".invalid" never resolves, so the name cannot
// reach a real site when the mapping is missing.
inline constexpr std::string_view kVirtualHost = "game.zantrel.invalid";

struct LocalPage {
  std::filesystem::path folder;  // served as https://<virtual host>/
  std::string path;              // percent-encoded, "/"-separated, with "?query" when given
};

struct RemotePage {
  std::string url;
};

using PageAddress = std::variant<LocalPage, RemotePage>;

std::string PageUrl(const PageAddress& page);
// The origin of PageUrl; "https://<virtual host>" when it has none.
std::string PageOrigin(const PageAddress& page);

// Each segment of a relative path with "%", "#", "?", blanks, backslashes and controls
// percent-encoded, so a file of any name is reached; the virtual host decodes once.
std::string EncodePathSegments(const std::filesystem::path& relative);

// The page address of --hud or of a page run. A text with an http(s) origin is remote; anything
// else is a local file, split at its first "?". A page run's page must lie under `cwd` (the
// mapped folder, paths relative to it); a HUD page's folder is its own. The errors are the
// set-up's texts.
zb::Result<PageAddress> ResolvePage(std::string_view address, bool page_run);

}  // namespace zantrel_host
