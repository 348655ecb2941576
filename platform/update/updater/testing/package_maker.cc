/*
 * Turns a list of entries into a .tar.xz through libarchive, and reads a folder on disk back into
 * the same kind of list. WritePackage passes names, link targets and permission bits on as given,
 * so unusual entries reach the archive. EntriesOf returns paths relative to the folder in sorted
 * order, which lets its result be compared with a sorted list made by File, Folder and Symlink.
 */
#include "platform/update/updater/testing/package_maker.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>

namespace zupdater::kit {
namespace fs = std::filesystem;

PackageEntry File(std::string path, std::string content, mode_t perm) {
  return {PackageEntry::Kind::kFile, std::move(path), std::move(content), perm};
}
PackageEntry Folder(std::string path) {
  return {PackageEntry::Kind::kFolder, std::move(path), {}, 0755};
}
// Linux reports 0777 for a symbolic link, so an entry made here equals the one EntriesOf reads
// from disk.
PackageEntry Symlink(std::string path, std::string target) {
  return {PackageEntry::Kind::kSymlink, std::move(path), std::move(target), 0777};
}

zb::Status WritePackage(const fs::path& out, const std::vector<PackageEntry>& entries,
                        int xz_level) {
  struct Free {
    void operator()(archive* a) const { archive_write_free(a); }
  };
  std::unique_ptr<archive, Free> a(archive_write_new());
  // libarchive keeps the error text inside the archive object, so it is copied into the message
  // before `a` is freed on return; the text may be null.
  auto fail = [&](const char* what) {
    const char* text = archive_error_string(a.get());
    return zb::MakeError(zb::ErrorKind::kIo,
                         std::string(what) + ": " + (text != nullptr ? text : "?"));
  };
  archive_write_add_filter_xz(a.get());
  if (xz_level >= 0) {
    archive_write_set_filter_option(a.get(), "xz", "compression-level",
                                    std::to_string(xz_level).c_str());
  }
  archive_write_set_format_pax_restricted(a.get());
  if (archive_write_open_filename(a.get(), out.c_str()) != ARCHIVE_OK) return fail("open");
  for (const auto& e : entries) {
    std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(),
                                                                       &archive_entry_free);
    archive_entry_set_pathname(entry.get(), e.path.c_str());
    archive_entry_set_perm(entry.get(), e.perm);
    // A fixed time keeps the entry headers independent of when the package is made.
    archive_entry_set_mtime(entry.get(), 1766016000, 0);
    switch (e.kind) {
      case PackageEntry::Kind::kFile:
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        // A tar header carries the size ahead of the content, so it has to be set before
        // archive_write_header.
        archive_entry_set_size(entry.get(), static_cast<la_int64_t>(e.data.size()));
        break;
      case PackageEntry::Kind::kFolder:
        archive_entry_set_filetype(entry.get(), AE_IFDIR);
        break;
      case PackageEntry::Kind::kSymlink:
        archive_entry_set_filetype(entry.get(), AE_IFLNK);
        archive_entry_set_symlink(entry.get(), e.data.c_str());
        break;
      case PackageEntry::Kind::kHardLink:
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        archive_entry_set_hardlink(entry.get(), e.data.c_str());
        break;
      case PackageEntry::Kind::kFifo:
        archive_entry_set_filetype(entry.get(), AE_IFIFO);
        break;
    }
    if (archive_write_header(a.get(), entry.get()) != ARCHIVE_OK) return fail("header");
    if (e.kind == PackageEntry::Kind::kFile && !e.data.empty() &&
        archive_write_data(a.get(), e.data.data(), e.data.size()) !=
            static_cast<la_ssize_t>(e.data.size())) {
      return fail("data");
    }
  }
  // Closing flushes what the compressor still holds, so a write error can first appear here; the
  // deleter's free would drop it.
  if (archive_write_close(a.get()) != ARCHIVE_OK) return fail("close");
  return zb::Ok();
}

std::vector<PackageEntry> EntriesOf(const fs::path& folder) {
  std::vector<PackageEntry> out;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string rel = entry.path().lexically_relative(folder).string();
    struct stat st {};
    ::lstat(entry.path().c_str(), &st);
    const mode_t perm = st.st_mode & 07777;
    // Asked first because is_directory follows links: a link to a folder would otherwise be listed
    // as a folder.
    if (entry.is_symlink()) {
      out.push_back({PackageEntry::Kind::kSymlink, rel, fs::read_symlink(entry.path()).string(), perm});
    } else if (entry.is_directory()) {
      out.push_back({PackageEntry::Kind::kFolder, rel, {}, perm});
    } else {
      std::ifstream in(entry.path(), std::ios::binary);
      out.push_back({PackageEntry::Kind::kFile, rel,
                     std::string(std::istreambuf_iterator<char>(in), {}), perm});
    }
  }
  // Directory iteration has no set order. Paths compare byte by byte, so "data" comes before
  // "data/version.txt".
  std::sort(out.begin(), out.end(),
            [](const PackageEntry& a, const PackageEntry& b) { return a.path < b.path; });
  return out;
}

void PrintTo(const PackageEntry& entry, std::ostream* out) {
  // Indexed by the enum's value, so the order must match Kind: kHardLink is 3 and prints "hard
  // link".
  static constexpr const char* kKinds[] = {"file", "folder", "link", "hard link", "fifo"};
  *out << kKinds[static_cast<int>(entry.kind)] << " " << entry.path << " (" << std::oct
       << entry.perm << std::dec << ", " << entry.data.size() << " bytes";
  if (entry.kind != PackageEntry::Kind::kFile) *out << " \"" << entry.data << "\"";
  *out << ")";
}

}  // namespace zupdater::kit
