/*
 * Answers a URL with a file from a local folder. ServeFromFolder gets the path through
 * DecodedPath, adds index.html to a path ending in a slash, resolves folder and file to real paths
 * and goes on only if the file lies below the folder. ContentTypeFor then picks the type by
 * extension. A failure at any of these steps gives the same 404 answer, so callers have no
 * separate error to handle.
 */
#include "platform/browser/virtual_host.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>
#include <optional>

namespace zplatform::browser {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> RealPath(const std::string& path) {
  char buf[PATH_MAX];
  // realpath resolves symbolic links and fails for a path that does not exist, so a missing file
  // is already caught here.
  if (!::realpath(path.c_str(), buf)) return std::nullopt;
  return std::string(buf);
}

ServedFile NotFound() { return ServedFile{404, "text/plain", "not found"}; }

}  // namespace

zb::Result<std::string> DecodedPath(std::string_view url) {
  const size_t scheme = url.find("://");
  std::string_view rest = scheme == std::string_view::npos ? url : url.substr(scheme + 3);
  const size_t slash = rest.find('/');
  std::string_view path = slash == std::string_view::npos ? "/" : rest.substr(slash);
  // Cut before decoding, so an escaped %3F stays part of the file name.
  path = path.substr(0, path.find_first_of("?#"));
  std::string decoded;
  for (size_t i = 0; i < path.size(); ++i) {
    // Needs two characters after the percent sign. "%41" becomes 4 * 16 + 1 = 65, an 'A'; an
    // incomplete or malformed escape is copied as it stands. Decoding happens once, so "%2541"
    // gives "%41".
    if (path[i] == '%' && i + 2 < path.size()) {
      const int hi = HexValue(path[i + 1]), lo = HexValue(path[i + 2]);
      if (hi >= 0 && lo >= 0) {
        decoded += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    decoded += path[i];
  }
  // The path later goes to C functions that would stop reading at a NUL.
  if (decoded.find('\0') != std::string::npos) {
    return zb::MakeError(zb::ErrorKind::kInvalidInput, "NUL in path");
  }
  size_t start = 0;
  while (start <= decoded.size()) {
    size_t end = decoded.find('/', start);
    if (end == std::string::npos) end = decoded.size();
    // Looks at whole segments of the decoded text: "/a/%2e%2e/b" is refused, while "/a..b" passes.
    if (decoded.compare(start, end - start, "..") == 0 && end - start == 2) {
      return zb::MakeError(zb::ErrorKind::kInvalidInput, "'..' in path");
    }
    start = end + 1;
  }
  return decoded;
}

std::string_view ContentTypeFor(std::string_view path) {
  struct Type {
    std::string_view ext, type;
  };
  static constexpr Type kTypes[] = {
      {".html", "text/html; charset=utf-8"}, {".htm", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"}, {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},   {".json", "application/json"},
      {".wasm", "application/wasm"},         {".png", "image/png"},
      {".jpg", "image/jpeg"},                {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},                 {".svg", "image/svg+xml"},
      {".webp", "image/webp"},               {".ico", "image/x-icon"},
      {".txt", "text/plain; charset=utf-8"}, {".wgsl", "text/plain; charset=utf-8"},
      {".woff", "font/woff"},                {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},                  {".mp3", "audio/mpeg"},
      {".ogg", "audio/ogg"},                 {".wav", "audio/wav"},
      {".mp4", "video/mp4"},                 {".webm", "video/webm"},
      {".bin", "application/octet-stream"},
  };
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  // A dot before the last slash belongs to a folder name, so "/v1.2/readme" has no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return "application/octet-stream";
  }
  std::string ext(path.substr(dot));
  // Lower-cased to match the table, so ".PNG" is found as ".png".
  for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const auto& t : kTypes) {
    if (t.ext == ext) return t.type;
  }
  return "application/octet-stream";
}

ServedFile ServeFromFolder(std::string_view folder, std::string_view url) {
  auto path = DecodedPath(url);
  if (!path.ok()) return NotFound();
  std::string relative = *path;
  if (relative.empty() || relative.back() == '/') relative += "index.html";
  const auto root = RealPath(std::string(folder));
  if (!root) return NotFound();
  // The decoded path begins with a slash, so the two parts join without another.
  const auto real = RealPath(*root + relative);
  // Compares resolved paths, so a link leading out of the folder is refused. The added slash keeps
  // "/srv/site2/a" from passing as part of "/srv/site".
  if (!real || !real->starts_with(*root + "/")) return NotFound();
  struct stat st;
  // A folder named without a trailing slash ends here, as do pipes, on which open could block.
  if (::stat(real->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return NotFound();
  // Plain reads: a failing read ends in a 404, never an exception.
  const int fd = ::open(real->c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return NotFound();
  ServedFile file;
  char buf[65536];
  while (true) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    // A read interrupted by a signal is repeated, not treated as a failure.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return NotFound();
    }
    if (n == 0) break;
    file.body.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  // Uses the resolved path, so a link gets the type of its target.
  file.content_type = std::string(ContentTypeFor(*real));
  return file;
}

}  // namespace zplatform::browser
