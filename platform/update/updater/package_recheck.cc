#include "platform/update/updater/package_recheck.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/update/installation.h"
#include "platform/update/package_check.h"
#include "platform/update/updater/messages.h"
#include "platform/wait/unique_fd.h"

namespace zupdater {
namespace {

zb::Result<std::string> ReadRecord(const std::filesystem::path& path) {
  zplatform::wait::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd.valid()) {
    return zb::MakeError(zb::ErrorKind::kIo, msg::CannotRead(path.string(), std::strerror(errno)));
  }
  // One byte more than allowed, so that a record over the limit is seen as such.
  std::string text(zupdate::kMaxFeedBytes + 1, '\0');
  size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = ::read(fd.get(), text.data() + got, text.size() - got);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return zb::MakeError(zb::ErrorKind::kIo,
                           msg::CannotRead(path.string(), std::strerror(errno)));
    }
    got += static_cast<size_t>(n);
  }
  if (got > zupdate::kMaxFeedBytes) {
    return zb::MakeError(zb::ErrorKind::kInvalidInput, msg::RecordTooLarge(path.string()));
  }
  text.resize(got);
  return text;
}

}  // namespace

zb::Result<zupdate::Release> RecheckPackage(const std::filesystem::path& root,
                                            const std::filesystem::path& package,
                                            std::string_view exe, const zsig::TrustTable& trust) {
  std::string text;
  TRY_ASSIGN(text, ReadRecord(package.string() + ".json"));
  zupdate::Release release;
  TRY_ASSIGN(release, zupdate::ParseRecord(text));
  if (release.full.file != package.filename().string()) {
    return zb::MakeError(zb::ErrorKind::kInvalidInput,
                         msg::RecordNamesOtherFile(release.full.file));
  }
  // The installation the new version joins: its update.json gives the id and channel the
  // package's statement must name. The version folder need not exist yet.
  zupdate::Installation installation;
  TRY_ASSIGN(installation, zupdate::FindInstallation(root / release.version / exe));
  TRY(zupdate::VerifyPackage(package, release, installation.id, installation.channel, trust));
  return release;
}

}  // namespace zupdater
