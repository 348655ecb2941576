/*
 * Converts between absolute paths and file: URLs and resolves import specifiers, working on text
 * alone without touching the file system. Two routes build a file: URL: PathToFileUrl takes a raw
 * path and encodes '%', while FileUrlFromPath takes text that is already URL syntax and leaves '%'
 * as it is. ResolveMainModuleUrl picks its route by whether the argument has a scheme. On both
 * routes dot segments are removed before encoding. The views passed between the helpers borrow
 * from the caller's text, and the finished URLs and paths are owned strings.
 */
#include "runtime/file_url.h"

#include <vector>

#include "runtime/messages.h"

namespace zrt {
namespace {

zb::Error InvalidInput(std::string message) {
  return zb::MakeError(zb::ErrorKind::kInvalidInput, std::move(message));
}

bool IsSchemeChar(char c, bool first) {
  bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (first) return alpha;
  return alpha || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// Counts the characters before the first ':' and gives 0 when there is no scheme: "ext:core/ops"
// gives 3, "./a:b" gives 0 because '.' cannot come first, and ":x" gives 0.
size_t SchemeLength(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == ':') return i > 0 ? i : 0;
    if (!IsSchemeChar(text[i], i == 0)) return 0;
  }
  return 0;
}

// Bytes that may not stay literal in a URL path (the URL standard's path percent-encode set);
// a path taken from the file system also encodes '%' so that it reads back unchanged.
bool NeedsEncoding(unsigned char c, bool encode_percent) {
  if (c <= 0x20 || c >= 0x7f) return true;
  switch (c) {
    case '"': case '#': case '<': case '>': case '?': case '`': case '{': case '}':
      return true;
    case '%':
      return encode_percent;
    default:
      return false;
  }
}

std::string EncodePath(std::string_view path, bool encode_percent) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size());
  // Reading bytes as unsigned keeps the table index in range: 0xC3 gives indexes 12 and 3, so
  // "%C3".
  for (unsigned char c : path) {
    if (NeedsEncoding(c, encode_percent)) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Removes "." and ".." segments of an absolute path ("/a/./b/../c" -> "/a/c"); ".." never
// climbs above the root. A trailing "/" survives, as in URL resolution.
std::string RemoveDotSegments(std::string_view path) {
  std::vector<std::string_view> parts;
  size_t pos = 1;  // skip the leading '/'
  bool trailing_slash = false;
  // The bound is <= so that a path ending in '/' yields one last empty segment: for "/dir/", pos
  // reaches 5, the size, and that segment sets trailing_slash.
  while (pos <= path.size()) {
    size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    std::string_view seg = path.substr(pos, end - pos);
    bool last = end == path.size();
    if (seg == "..") {
      if (!parts.empty()) parts.pop_back();
      // A final ".." names a directory, so "/a/b/.." becomes "/a/".
      trailing_slash = last;
    } else if (seg == ".") {
      trailing_slash = last;
    } else if (seg.empty() && !last) {
      parts.push_back(seg);  // keep "//" as the URL standard does
    } else {
      if (!seg.empty() || !last) parts.push_back(seg);
      trailing_slash = seg.empty() && last;
    }
    pos = end + 1;
  }
  std::string out;
  for (auto seg : parts) {
    out += '/';
    out += seg;
  }
  // With no segments left, as for "/" or "/a/..", the result is still the root "/".
  if (out.empty() || trailing_slash) out += '/';
  return out;
}

// Splits "path?query#fragment" into the path and the rest.
std::pair<std::string_view, std::string_view> SplitSuffix(std::string_view text) {
  size_t cut = text.find_first_of("?#");
  if (cut == std::string_view::npos) return {text, {}};
  return {text.substr(0, cut), text.substr(cut)};
}

// "file:" URL text from its parts; the path must be absolute.
std::string FileUrlFromPath(std::string_view abs_path, std::string_view suffix) {
  std::string url = "file://";
  // The path is already URL text here: encoding '%' again would turn "%20" into "%2520".
  url += EncodePath(RemoveDotSegments(abs_path), /*encode_percent=*/false);
  url += suffix;
  return url;
}

// The path part of a file: URL ("file:///a/b" or "file://localhost/a/b"), still encoded.
zb::Result<std::string_view> FileUrlPath(std::string_view url) {
  if (UrlScheme(url) != "file") return InvalidInput(msg::InvalidUrl(url));
  std::string_view rest = url.substr(5);
  if (rest.substr(0, 2) == "//") {
    rest.remove_prefix(2);
    size_t slash = rest.find('/');
    std::string_view host = rest.substr(0, slash == std::string_view::npos ? rest.size() : slash);
    if (!host.empty() && host != "localhost") return InvalidInput(msg::InvalidUrl(url));
    rest = slash == std::string_view::npos ? std::string_view("/") : rest.substr(slash);
  }
  // Refuses forms without an absolute path, such as "file:a.js"; "file:/a.js" passes, as the "//"
  // and host may be left out.
  if (rest.empty() || rest[0] != '/') return InvalidInput(msg::InvalidUrl(url));
  return rest;
}

}  // namespace

bool HasUrlScheme(std::string_view text) { return SchemeLength(text) > 0; }

std::string UrlScheme(std::string_view url) {
  size_t n = SchemeLength(url);
  std::string scheme(url.substr(0, n));
  for (char& c : scheme) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return scheme;
}

zb::Result<std::string> PathToFileUrl(std::string_view path) {
  if (path.empty() || path[0] != '/' || path.find('\0') != std::string_view::npos) {
    return InvalidInput(msg::PathNotUrl(path));
  }
  std::string url = "file://";
  // A '?' or '#' is part of the file name here, so nothing is split off and both get encoded.
  url += EncodePath(RemoveDotSegments(path), /*encode_percent=*/true);
  return url;
}

zb::Result<std::string> FileUrlToPath(std::string_view url) {
  std::string_view encoded;
  TRY_ASSIGN(encoded, FileUrlPath(url));
  // The split comes before decoding, so that an encoded "%3F" ends up as a '?' in the file name
  // and does not start a query.
  encoded = SplitSuffix(encoded).first;
  std::string path;
  path.reserve(encoded.size());
  for (size_t i = 0; i < encoded.size(); ++i) {
    // A '%' without two hex digits after it is kept as it stands: "%zz" and a final "%4" pass
    // through unchanged.
    if (encoded[i] == '%' && i + 2 < encoded.size()) {
      int hi = HexValue(encoded[i + 1]);
      int lo = HexValue(encoded[i + 2]);
      if (hi >= 0 && lo >= 0) {
        char c = static_cast<char>(hi * 16 + lo);
        // An encoded NUL or slash would name a different file than the URL shows.
        if (c == '\0' || c == '/') return InvalidInput(msg::InvalidUrl(url));
        path += c;
        i += 2;
        continue;
      }
    }
    path += encoded[i];
  }
  return path;
}

zb::Result<std::string> ResolveSpecifier(std::string_view specifier, std::string_view referrer) {
  if (HasUrlScheme(specifier)) {
    std::string scheme = UrlScheme(specifier);
    if (scheme != "file") return std::string(specifier);
    std::string_view path;
    TRY_ASSIGN(path, FileUrlPath(specifier));
    auto [p, suffix] = SplitSuffix(path);
    return FileUrlFromPath(p, suffix);
  }
  bool relative = specifier.substr(0, 2) == "./" || specifier.substr(0, 3) == "../" ||
                  specifier == "." || specifier == "..";
  bool absolute = !specifier.empty() && specifier[0] == '/';
  if (!relative && !absolute) return InvalidInput(msg::BareSpecifier(specifier, referrer));
  // Even a well-formed relative or absolute specifier needs a file: importer; from an "ext:"
  // module it fails with the same message as a bare one.
  if (UrlScheme(referrer) != "file") return InvalidInput(msg::BareSpecifier(specifier, referrer));
  std::string_view base_path;
  TRY_ASSIGN(base_path, FileUrlPath(referrer));
  base_path = SplitSuffix(base_path).first;
  auto [spec_path, suffix] = SplitSuffix(specifier);
  std::string joined;
  if (absolute) {
    joined = std::string(spec_path);
  } else {
    // Keeps the importer's directory with its slash: "/app/src/main.js" has its last '/' at 8, so
    // 9 characters stay, and "../lib/x.js" then normalises to "/app/lib/x.js".
    joined = std::string(base_path.substr(0, base_path.rfind('/') + 1));
    joined += spec_path;
  }
  return FileUrlFromPath(joined, suffix);
}

zb::Result<std::string> ResolveMainModuleUrl(std::string_view script, std::string_view cwd) {
  if (HasUrlScheme(script)) {
    if (UrlScheme(script) != "file") return std::string(script);
    // The base only fills the parameter: a specifier with a scheme returns before the referrer is
    // read.
    return ResolveSpecifier(script, "file:///");
  }
  std::string path;
  if (!script.empty() && script[0] == '/') {
    path = std::string(script);
  } else {
    if (cwd.empty() || cwd[0] != '/') return InvalidInput(msg::PathNotUrl(script));
    path = std::string(cwd);
    if (path.back() != '/') path += '/';
    path += script;
  }
  return PathToFileUrl(path);
}

}  // namespace zrt
