#include "platform/update/updater/package_extract.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "platform/update/updater/messages.h"
#include "platform/update/updater/xz_reader.h"
#include "platform/wait/unique_fd.h"

namespace zupdater {
namespace {

struct ReadFree {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteFree {
  void operator()(archive* a) const { archive_write_free(a); }
};

zb::Error ArchiveFailure(archive* a) {
  const char* text = archive_error_string(a);
  return zb::MakeError(zb::ErrorKind::kInvalidInput,
                       msg::ArchiveError(text != nullptr ? text : "unreadable"));
}

zb::Error Refused(archive_entry* entry, std::string_view why) {
  const char* name = archive_entry_pathname(entry);
  return zb::MakeError(zb::ErrorKind::kInvalidInput,
                       msg::EntryRefused(name != nullptr ? name : "?", why));
}

// libarchive resolves entry names against the working folder; the secure flags refuse
// absolute names, so the working folder is the staging folder while extracting and goes back
// afterwards (the restarted game inherits it).
class WorkingFolder {
 public:
  static zb::Result<WorkingFolder> Enter(const std::filesystem::path& folder) {
    zplatform::wait::UniqueFd previous(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!previous.valid()) previous.reset(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (::chdir(folder.c_str()) != 0) {
      return zb::MakeError(zb::ErrorKind::kIo,
                           msg::CannotRead(folder.string(), std::strerror(errno)));
    }
    return WorkingFolder(std::move(previous));
  }
  WorkingFolder(WorkingFolder&&) = default;
  ~WorkingFolder() {
    if (previous_.valid() && ::fchdir(previous_.get()) != 0) {
      // Nothing sensible to do: later paths are all absolute.
    }
  }

 private:
  explicit WorkingFolder(zplatform::wait::UniqueFd previous) : previous_(std::move(previous)) {}
  zplatform::wait::UniqueFd previous_;
};

constexpr int kExtractFlags = ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                              ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS |
                              ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_PERM;

// libarchive reads the tar stream from the decoder's thread.
la_ssize_t ReadDecoded(archive* a, void* reader, const void** buffer) {
  auto block = static_cast<XzReader*>(reader)->Next();
  if (!block.ok()) {
    archive_set_error(a, EIO, "%s", block.error().message.c_str());
    return -1;
  }
  *buffer = block->data();
  return static_cast<la_ssize_t>(block->size());
}

zb::Status CopyData(archive* in, archive* out) {
  const void* block = nullptr;
  size_t size = 0;
  la_int64_t offset = 0;
  for (;;) {
    const int r = archive_read_data_block(in, &block, &size, &offset);
    if (r == ARCHIVE_EOF) return zb::Ok();
    if (r < ARCHIVE_WARN) return ArchiveFailure(in);
    if (archive_write_data_block(out, block, size, offset) < ARCHIVE_WARN) {
      return ArchiveFailure(out);
    }
  }
}

// The files must reach the disk before the switch (step 6 syncs them). Starting each file's
// write-back as soon as it is complete lets the disk work while the next file is decompressed;
// the later fsyncs then find little left. A file that cannot be opened here is synced later.
void StartWriteBack(const char* path) {
  zplatform::wait::UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (fd.valid()) ::sync_file_range(fd.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
}

}  // namespace

zb::Result<size_t> ExtractPackage(const std::filesystem::path& package,
                                  const std::filesystem::path& staging) {
  if (::mkdir(staging.c_str(), 0755) != 0) {
    return zb::MakeError(zb::ErrorKind::kIo,
                         msg::CannotLink(staging.string(), std::strerror(errno)));
  }
  // Outlives the reading archive, which points into its last block.
  std::unique_ptr<XzReader> decoded;
  TRY_ASSIGN(decoded, XzReader::Open(package));
  std::unique_ptr<archive, ReadFree> in(archive_read_new());
  std::unique_ptr<archive, WriteFree> out(archive_write_disk_new());
  if (!in || !out) return zb::MakeError(zb::ErrorKind::kInternal, msg::ArchiveError("no memory"));
  archive_read_support_format_tar(in.get());
  // ARCHIVE_EXTRACT_PERM writes the mode as given, without the umask; the set-id and sticky
  // bits are cleared on each entry before it is written.
  archive_write_disk_set_options(out.get(), kExtractFlags);
  if (archive_read_open(in.get(), decoded.get(), nullptr, ReadDecoded, nullptr) != ARCHIVE_OK) {
    return ArchiveFailure(in.get());
  }

  auto entered = WorkingFolder::Enter(staging);
  if (!entered.ok()) return std::move(entered).error();
  const WorkingFolder inside = std::move(entered).value();
  size_t entries = 0;
  for (;;) {
    archive_entry* entry = nullptr;
    const int r = archive_read_next_header(in.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) return ArchiveFailure(in.get());
    if (archive_entry_hardlink(entry) != nullptr) return Refused(entry, msg::kHardLink);
    const auto type = archive_entry_filetype(entry);
    if (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK) {
      return Refused(entry, msg::kNotFileFolderOrLink);
    }
    archive_entry_set_perm(entry, archive_entry_perm(entry) & 0777);
    if (archive_write_header(out.get(), entry) < ARCHIVE_WARN) return ArchiveFailure(out.get());
    if (type == AE_IFREG) TRY(CopyData(in.get(), out.get()));
    if (archive_write_finish_entry(out.get()) < ARCHIVE_WARN) return ArchiveFailure(out.get());
    if (type == AE_IFREG) StartWriteBack(archive_entry_pathname(entry));
    ++entries;
  }
  // Folder permissions are applied last (a read-only folder must still receive its files).
  if (archive_write_close(out.get()) != ARCHIVE_OK) return ArchiveFailure(out.get());
  return entries;
}

}  // namespace zupdater
