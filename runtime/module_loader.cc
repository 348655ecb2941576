/*
 * Resolves import specifiers to URLs and reads the module behind a file: URL into a string. Load
 * turns the URL into a path, opens it, checks the open file and reads it to the end. A path with
 * no regular file behind it is an invalid-input error, while other open failures and failed reads
 * are I/O errors.
 */
#include "runtime/module_loader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "runtime/file_url.h"
#include "runtime/messages.h"

namespace zrt {
namespace {

// Closes the descriptor on every path out of Load.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

zb::Result<std::string> FsModuleLoader::Resolve(std::string_view specifier,
                                                std::string_view referrer) {
  return ResolveSpecifier(specifier, referrer);
}

zb::Result<std::string> FsModuleLoader::Load(std::string_view url) {
  if (UrlScheme(url) != "file") {
    return zb::MakeError(zb::ErrorKind::kInvalidInput, msg::UnsupportedScheme(url));
  }
  std::string path;
  TRY_ASSIGN(path, FileUrlToPath(url));
  // The checks and the read go through one descriptor, so the file cannot change in between.
  Fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st {};
  if (fd.get() < 0 || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    // A directory opens without error but fails the regular-file test, so it counts as not found,
    // like a missing file. A permission error keeps its errno text.
    if (fd.get() < 0 && errno != ENOENT && errno != ENOTDIR) {
      return zb::MakeError(zb::ErrorKind::kIo, msg::ModuleReadFailed(url, std::strerror(errno)));
    }
    return zb::MakeError(zb::ErrorKind::kInvalidInput, msg::ModuleNotFound(url));
  }
  std::string source;
  // The size is only a hint for the allocation; the loop reads until end of file.
  source.reserve(static_cast<size_t>(st.st_size));
  char buffer[64 * 1024];
  for (;;) {
    ssize_t n = read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      return zb::MakeError(zb::ErrorKind::kIo, msg::ModuleReadFailed(url, std::strerror(errno)));
    }
    if (n == 0) break;
    source.append(buffer, static_cast<size_t>(n));
  }
  return source;
}

}  // namespace zrt
