/*
 * Fetches update packages into the installation's packages folder and finds those already there.
 * Check downloads the feed and looks for a release above the installed version. Download fetches a
 * release's package under a partial name, verifies it, renames it and then writes a JSON record
 * beside it. ExistingDownload accepts a package only with a matching record and after a fresh
 * verification. It also deletes partial files, so it must not run while Download is writing to the
 * same folder.
 */
#include "platform/update/client.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>

#include "platform/update/https_get.h"
#include "platform/update/messages.h"
#include "platform/update/package_check.h"
#include "platform/update/validation.h"
#include "platform/wait/unique_fd.h"

namespace zupdate {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kRecordSuffix = ".json";

zb::Error IoError(std::string text) { return zb::MakeError(zb::ErrorKind::kIo, std::move(text)); }

// Removes a file or a symbolic link (never what a link points to, never a folder).
void RemoveFile(const fs::path& path) {
  std::error_code ec;
  const auto status = fs::symlink_status(path, ec);
  if (ec || fs::is_directory(status)) return;
  fs::remove(path, ec);
}

// Looks at the entry itself, so a link to a regular file does not count; an error gives false too.
bool IsRegularFile(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(fs::symlink_status(path, ec));
}

// A record is a few hundred bytes plus its notes; the feed it came from was at most 1 MiB.
std::optional<std::string> ReadRecord(const fs::path& path) {
  // O_NOFOLLOW refuses a link, and O_NONBLOCK keeps the open from waiting on a FIFO, which the
  // type check then rejects.
  zplatform::wait::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  struct stat st {};
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<uint64_t>(st.st_size) > kMaxFeedBytes) {
    return std::nullopt;
  }
  std::string text(static_cast<size_t>(st.st_size), '\0');
  size_t have = 0;
  while (have < text.size()) {
    const ssize_t n = ::read(fd.get(), text.data() + have, text.size() - have);
    if (n < 0 && errno == EINTR) continue;
    // End of file before the stated size means the file shrank meanwhile; a partial text is not
    // returned.
    if (n <= 0) return std::nullopt;
    have += static_cast<size_t>(n);
  }
  return text;
}

zb::Status WriteAll(int fd, std::span<const uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return IoError(std::strerror(errno));
    // One write may take only part of the span; the rest goes out in the next round.
    bytes = bytes.subspan(static_cast<size_t>(n));
  }
  return zb::Ok();
}

// A new file for writing; whatever lay at `path` before is removed first, and O_EXCL with
// O_NOFOLLOW makes sure the file opened is the one made here.
zb::Result<zplatform::wait::UniqueFd> CreateFile(const fs::path& path) {
  // O_EXCL fails on an existing name, so a leftover must go first. A folder stays in place and
  // makes the open fail.
  RemoveFile(path);
  zplatform::wait::UniqueFd fd(
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!fd.valid()) return IoError(std::strerror(errno));
  return fd;
}

zb::Status CloseFile(zplatform::wait::UniqueFd& fd) {
  // Ownership is given up first so that the handle does not close the descriptor again. EINTR
  // counts as closed: Linux has freed the descriptor by then, and a retry could hit one that
  // another thread has just opened.
  const int rc = ::close(fd.release());
  if (rc != 0 && errno != EINTR) return IoError(std::strerror(errno));
  return zb::Ok();
}

// The release entry came from ParseFeed, but it is a plain struct: its strings are checked again
// before any of them becomes a path.
bool IsValidRelease(const Release& release) {
  return IsValidVersion(release.version) && IsValidPackageFileName(release.full.file) &&
         IsValidSha256(release.full.sha256) && DecodeSignatureRecord(release.full.sig);
}

}  // namespace

// Replaces the extension: "a.pkg" gives "a.partial", while the record name "a.pkg.json" gives
// "a.pkg.partial", so the two temporary files of one download differ.
std::string PartialName(const std::string& file) {
  return fs::path(file).replace_extension("partial").string();
}

// Appends instead of replacing, so cutting the suffix off gives the package file name back, as
// ExistingDownload does.
std::string RecordName(const std::string& file) { return file + std::string(kRecordSuffix); }

Client::Client(Installation installation, std::string feed_address, ClientOptions options)
    : installation_(std::move(installation)),
      feed_address_(std::move(feed_address)),
      options_(options) {}

// A table set in the options wins over the compiled-in one. It is returned by reference and must
// stay alive while a request or check uses it.
const zsig::TrustTable& Client::trust() const {
  return options_.trust != nullptr ? *options_.trust : zsig::BuiltInTrust();
}

// Nothing is put between address and name, so the address must end in its own separator; channel
// "stable" gives "releases.stable.json" after it. Download joins package names the same way.
std::string Client::FeedUrl() const {
  return feed_address_ + "releases." + installation_.channel + ".json";
}

// Works in two passes: the scan sorts names into packages and records, then each record is judged
// together with its package. A folder that cannot be opened leaves both sets empty and yields no
// release. Names of neither kind are left alone.
std::optional<Release> Client::ExistingDownload() {
  const fs::path& dir = installation_.packages_dir;
  std::set<std::string> packages;
  std::set<std::string> records;  // the package file names they are records of
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (it->path().extension() == ".partial") {
      RemoveFile(it->path());
    } else if (IsValidPackageFileName(name)) {
      packages.insert(name);
    } else if (name.ends_with(kRecordSuffix) &&
               IsValidPackageFileName(name.substr(0, name.size() - kRecordSuffix.size()))) {
      records.insert(name.substr(0, name.size() - kRecordSuffix.size()));
    }
  }

  std::optional<Release> newest;
  for (const std::string& file : records) {
    const fs::path record_path = dir / RecordName(file);
    const fs::path package_path = dir / file;
    const auto text = ReadRecord(record_path);
    // The empty error only marks a record that could not be read; its text is never shown.
    auto release = text ? ParseRecord(*text) : zb::Result<Release>(IoError(""));
    // The erase comes first so that it runs for every record: names still in the set after the
    // loop are packages without one.
    const bool has_package = packages.erase(file) > 0 && IsRegularFile(package_path);
    if (!release.ok() || release->full.file != file || !has_package) {
      RemoveFile(record_path);
      RemoveFile(package_path);
      continue;
    }
    // Packages of versions not above this one are not ours to judge: the updater keeps or
    // removes what it has applied.
    if (CompareVersions(release->version, installation_.version) <= 0) continue;
    // Verified on every call, since the file may have changed after Download checked it.
    if (!VerifyPackage(package_path, *release, installation_.id, installation_.channel, trust())
             .ok()) {
      RemoveFile(record_path);
      RemoveFile(package_path);
      continue;
    }
    // An older package that verified loses here but stays on disk.
    if (!newest || CompareVersions(release->version, newest->version) > 0) {
      newest = std::move(release).value();
    }
  }
  // Download renames the package before it writes the record, so a stop between the two leaves
  // such an orphan.
  for (const std::string& orphan : packages) RemoveFile(dir / orphan);
  return newest;
}

zb::Result<std::optional<Release>> Client::Check() {
  const std::string url = FeedUrl();
  std::string text;
  const HttpsGetOptions get{options_.low_speed_limit, options_.low_speed_time,
                            options_.connect_timeout, &trust(), kMaxFeedBytes};
  auto got = HttpsGet(url, get, [&](std::span<const uint8_t> bytes) {
    text.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return zb::Ok();
  });
  if (!got.ok()) {
    zb::Error error = std::move(got).error();
    // The error keeps its kind; only the message is rewrapped with the address.
    error.message = msg::Feed(msg::Transfer(url, error.message));
    return error;
  }
  std::vector<Release> releases;
  TRY_ASSIGN(releases, ParseFeed(text));
  return NewestAbove(releases, installation_.version);
}

// The packages folder is not created here, so it must already exist.
zb::Status Client::Download(const Release& release,
                            const std::function<void(int pct)>& progress) {
  if (!IsValidRelease(release)) {
    return zb::MakeError(zb::ErrorKind::kInvalidInput, msg::Feed(msg::kNotValidForRequest));
  }
  const std::string& file = release.full.file;
  const fs::path dir = installation_.packages_dir;
  const fs::path partial = dir / PartialName(file);
  // Shared exit for failures once the partial name is known. An empty detail leaves the error's
  // message as it is; otherwise the message gains the package name and the detail.
  auto fail = [&](zb::Error error, const std::string& prefix_detail) -> zb::Error {
    RemoveFile(partial);
    if (!prefix_detail.empty()) error.message = msg::Package(file, prefix_detail + error.message);
    return error;
  };

  auto created = CreateFile(partial);
  if (!created.ok()) {
    return fail(std::move(created).error(), "cannot write: ");
  }
  zplatform::wait::UniqueFd fd = std::move(created).value();

  const std::string url = feed_address_ + file;
  const uint64_t size = release.full.size;
  int last_pct = 0;
  progress(0);
  // Tells a disk error from a network error after HttpsGet returns, since the message names the
  // address only for the latter.
  bool write_failed = false;
  const HttpsGetOptions get{options_.low_speed_limit, options_.low_speed_time,
                            options_.connect_timeout, &trust(), size};
  uint64_t got_bytes = 0;
  auto got = HttpsGet(url, get, [&](std::span<const uint8_t> bytes) -> zb::Status {
    if (auto written = WriteAll(fd.get(), bytes); !written.ok()) {
      write_failed = true;
      return written;
    }
    got_bytes += bytes.size();
    // Multiplies before dividing, in 64 bits: 512 of 2048 bytes give 51200 / 2048 = 25. An empty
    // package counts as 100 to avoid dividing by zero. Progress is reported only when the whole
    // percentage changes.
    const int pct = size == 0 ? 100 : static_cast<int>(got_bytes * 100 / size);
    if (pct != last_pct) {
      last_pct = pct;
      progress(pct);
    }
    return zb::Ok();
  });
  if (!got.ok()) {
    return fail(std::move(got).error(),
                write_failed ? std::string("cannot write: ") : url + ": ");
  }
  // Closed explicitly before the check, because some write errors are reported only at close.
  if (auto closed = CloseFile(fd); !closed.ok()) {
    return fail(std::move(closed).error(), "cannot write: ");
  }

  // Checked under the partial name, so a package that fails here is never renamed to its final
  // name.
  if (auto checked = VerifyPackage(partial, release, installation_.id, installation_.channel,
                                   trust());
      !checked.ok()) {
    return fail(std::move(checked).error(), "");
  }
  const fs::path package = dir / file;
  std::error_code ec;
  fs::rename(partial, package, ec);
  if (ec) return fail(IoError(ec.message()), "cannot write: ");

  // The record goes through a temporary file, so a record is either whole or absent.
  const fs::path record_tmp = dir / PartialName(RecordName(file));
  const std::string record = RecordJson(release);
  // Runs at once as a lambda so that TRY leaves only this block; Download still has files to
  // remove when it fails.
  auto record_status = [&]() -> zb::Status {
    zplatform::wait::UniqueFd out;
    TRY_ASSIGN(out, CreateFile(record_tmp));
    TRY(WriteAll(out.get(), {reinterpret_cast<const uint8_t*>(record.data()), record.size()}));
    TRY(CloseFile(out));
    std::error_code rename_ec;
    fs::rename(record_tmp, dir / RecordName(file), rename_ec);
    if (rename_ec) return IoError(rename_ec.message());
    return zb::Ok();
  }();
  if (!record_status.ok()) {
    // The package already has its final name, so fail, which removes only the partial file, would
    // leave it behind without a record.
    RemoveFile(record_tmp);
    RemoveFile(package);
    return fail(std::move(record_status).error(), "cannot write: ");
  }
  return zb::Ok();
}

}  // namespace zupdate
