/*
 * Reduces a web address to the text that addresses of the same origin share, so that origins can
 * be compared as plain strings. The address is taken apart from the left, scheme, authority, then
 * host and port, and a part that does not fit ends the work with nullopt.
 */
#include "host/src/command_line/url_origin.h"

#include <algorithm>
#include <cctype>

namespace zantrel_host {
namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// True for empty text too, which lets an address without a port, or with a bare colon, pass the
// port check.
bool AllDigits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
}

}  // namespace

std::optional<std::string> UrlOrigin(std::string_view address) {
  const size_t sep = address.find("://");
  if (sep == std::string_view::npos) return std::nullopt;
  const std::string scheme = Lower(address.substr(0, sep));
  if (scheme != "http" && scheme != "https") return std::nullopt;

  std::string_view rest = address.substr(sep + 3);
  // Without a path, query or fragment the search gives npos, and substr then takes the whole rest.
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.find_first_of("@\\") != std::string_view::npos) return std::nullopt;

  // Split host and port; a bracketed IPv6 host holds colons of its own.
  std::string_view host = authority, port;
  if (!authority.empty() && authority.front() == '[') {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(0, close + 1);
    std::string_view tail = authority.substr(close + 1);
    if (!tail.empty()) {
      if (tail.front() != ':') return std::nullopt;
      port = tail.substr(1);
    }
  } else if (const size_t colon = authority.find(':'); colon != std::string_view::npos) {
    // The first colon splits, so "a:b:c" leaves "b:c" as the port, which fails the digit test.
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty() || host.find_first_of(" \t\r\n") != std::string_view::npos) return std::nullopt;
  // Must come before std::stoul, which throws on text without digits or out of range. Six digits
  // are refused even with leading zeros, as in "000080".
  if (!AllDigits(port) || port.size() > 5) return std::nullopt;
  if (!port.empty() && std::stoul(std::string(port)) > 65535) return std::nullopt;

  // Leading zeros name the same port: compare and print it as a number.
  std::string port_text = port.empty() ? "" : std::to_string(std::stoul(std::string(port)));
  if ((scheme == "http" && port_text == "80") || (scheme == "https" && port_text == "443")) {
    port_text.clear();
  }
  std::string origin = scheme + "://" + Lower(host);
  if (!port_text.empty()) origin += ":" + port_text;
  return origin;
}

}  // namespace zantrel_host
