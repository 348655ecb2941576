// Hands an address to the desktop's default handler. A seam: tests replace it, and the
// launcher's "logs" request opens a folder through the same one.
#pragma once

#include <memory>
#include <string_view>

namespace zantrel_host {

class LinkOpener {
 public:
  virtual ~LinkOpener() = default;
  // Starts the handler and returns at once; whether it opened anything is never known.
  virtual void Open(std::string_view address) = 0;
};

// `xdg-open <address>`: argv without a shell, stdio on /dev/null, reaped off the caller's thread.
std::unique_ptr<LinkOpener> MakeSystemLinkOpener();

}  // namespace zantrel_host
