/*
 * Turns the address given for a page into either a remote URL or a local folder plus an encoded
 * path, and derives the URL and origin from that. ResolvePage tries the text as a URL first and
 * only then touches the file system. Local paths are made canonical before any comparison, so
 * links and ".." are resolved by then.
 */
#include "host/src/hosting/page_address.h"

#include <algorithm>
#include <system_error>

#include "host/src/command_line/url_origin.h"
#include "host/src/hosting/messages.h"

namespace zantrel_host {
namespace {

namespace fs = std::filesystem;

bool Plain(unsigned char c) {
  return c > 0x20 && c != 0x7f && c != '%' && c != '#' && c != '?' && c != '\\';
}

std::string Encode(std::string_view segment) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : segment) {
    // Plain char may be signed; the comparisons and the shift below need a value from 0 to 255.
    const auto c = static_cast<unsigned char>(ch);
    // Bytes above 0x7f stay: the browser encodes them as UTF-8 itself.
    if (Plain(c) || c >= 0x80) {
      out += ch;
    } else {
      out += '%';
      // High half first: "#" is 0x23 and becomes "%23".
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
    }
  }
  return out;
}

zb::Error SetupError(std::string text) {
  return zb::MakeError(zb::ErrorKind::kInvalidInput, std::move(text));
}

}  // namespace

std::string PageUrl(const PageAddress& page) {
  if (const auto* local = std::get_if<LocalPage>(&page)) {
    return "https://" + std::string(kVirtualHost) + "/" + local->path;
  }
  return std::get<RemotePage>(page).url;
}

std::string PageOrigin(const PageAddress& page) {
  if (auto origin = UrlOrigin(PageUrl(page))) return *origin;
  return "https://" + std::string(kVirtualHost);
}

std::string EncodePathSegments(const fs::path& relative) {
  std::string out;
  // Iterating a path yields its components, so the separators are added here and never encoded.
  for (const fs::path& segment : relative) {
    if (!out.empty()) out += '/';
    out += Encode(segment.native());
  }
  return out;
}

zb::Result<PageAddress> ResolvePage(std::string_view address, bool page_run) {
  if (UrlOrigin(address)) return PageAddress(RemotePage{std::string(address)});
  const size_t mark = address.find('?');
  const std::string path_part(address.substr(0, mark));
  // The query keeps its "?" and is passed on without encoding, so an escape already in it is not
  // encoded twice.
  const std::string query =
      mark == std::string_view::npos ? std::string() : "?" + std::string(address.substr(mark + 1));
  std::error_code ec;
  // Fails when the file does not exist, which is how a missing page is noticed.
  const fs::path canonical = fs::canonical(path_part, ec);
  if (ec) return SetupError(msg::PagePathUnusable(path_part, ec.message()));
  const fs::path parent = canonical.parent_path();
  if (parent.empty()) return SetupError(std::string(msg::kNoParentFolder));
  if (!page_run) {
    return PageAddress(LocalPage{parent, Encode(canonical.filename().native()) + query});
  }
  const fs::path cwd = fs::current_path(ec);
  if (ec) return SetupError(ec.message());
  // Brought to the same form as the page's path; otherwise a link in the current directory's path
  // would make the comparison fail.
  const fs::path root = fs::canonical(cwd, ec);
  if (ec) return SetupError(ec.message());
  // Whole components: /a/bc is not under /a/b.
  auto [root_end, page_at] = std::mismatch(root.begin(), root.end(), canonical.begin(), canonical.end());
  // The first test fails a page outside the root: /a/bc/p against /a/b stops at "bc". The second
  // refuses the root itself, which leaves no path to serve.
  if (root_end != root.end() || page_at == canonical.end()) {
    return SetupError(std::string(msg::kPageOutsideCwd));
  }
  fs::path relative;
  for (; page_at != canonical.end(); ++page_at) relative /= *page_at;
  return PageAddress(LocalPage{root, EncodePathSegments(relative) + query});
}

}  // namespace zantrel_host
