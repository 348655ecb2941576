/*
 * Turns an extracted staging folder into the current version, with the root folder itself as the
 * only state between calls. A run first clears leftovers, then calls SyncTree, InstallStaging,
 * SwitchCurrent and RemoveOtherVersions in that order. SyncTree has to precede InstallStaging,
 * which syncs the root's entries but not the contents of the folder it renames. Nothing here takes
 * a lock; ApplyUpdate holds the root's lock around these calls.
 */
#include "platform/update/updater/install_root.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#include "platform/update/updater/messages.h"
#include "platform/update/validation.h"
#include "platform/wait/unique_fd.h"

namespace zupdater {
namespace fs = std::filesystem;
namespace {

zb::Error IoError(std::string text) { return zb::MakeError(zb::ErrorKind::kIo, std::move(text)); }

// O_NOFOLLOW makes a symbolic link fail to open instead of syncing its target. Read access is
// enough for fsync.
zb::Status SyncPath(const fs::path& path, int flags) {
  zplatform::wait::UniqueFd fd(::open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW));
  if (!fd.valid() || ::fsync(fd.get()) != 0) {
    return IoError(msg::CannotSync(path.string(), std::strerror(errno)));
  }
  return zb::Ok();
}

// is_directory follows links, so the second test keeps a link to a folder from counting as a
// version. An entry whose status cannot be read counts as no folder.
bool IsVersionFolder(const fs::directory_entry& entry) {
  std::error_code error;
  return entry.is_directory(error) && !entry.is_symlink(error) &&
         zupdate::IsValidVersion(entry.path().filename().string());
}

}  // namespace

std::optional<std::string> CurrentVersion(const fs::path& root) {
  std::error_code error;
  const fs::path target = fs::read_symlink(root / "current", error);
  // A target of 1.2.0 is accepted; /opt/1.2.0 or old/1.2.0 has a parent path and gives nullopt, as
  // does a missing link. Whether the named folder exists is not looked at.
  if (error || target.empty() || target.has_parent_path()) return std::nullopt;
  return target.string();
}

zb::Result<size_t> RemoveStagingFolders(const fs::path& root) {
  // Paths are collected first because deleting while iterating leaves it unspecified what the
  // iterator still returns.
  std::vector<fs::path> found;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(root, error)) {
    if (entry.path().filename().string().starts_with(kStagingPrefix)) found.push_back(entry.path());
  }
  if (error) return IoError(msg::CannotRead(root.string(), error.message()));
  for (const auto& path : found) TRY(RemovePath(path));
  if (!found.empty()) TRY(SyncFolder(root));
  return found.size();
}

zb::Status SyncTree(const fs::path& folder) {
  // Writing every file back first lets the file system allocate all of their blocks in one
  // journal transaction; fsync file by file alone commits one transaction per file (150 small
  // files took 1.5 s that way here).
  std::vector<fs::path> files, folders;
  std::error_code error;
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    // symlink_status does not follow links, so a link lands in neither list.
    const auto type = it->symlink_status(error).type();
    if (type == fs::file_type::regular) {
      files.push_back(it->path());
      zplatform::wait::UniqueFd fd(::open(it->path().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
      // Offset 0 with length 0 means the whole file. This only starts the writing and its result
      // is ignored; the fsync pass below waits and reports errors.
      if (fd.valid()) ::sync_file_range(fd.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
    } else if (type == fs::file_type::directory) {
      folders.push_back(it->path());
    }
  }
  if (error) return IoError(msg::CannotSync(folder.string(), error.message()));
  for (const auto& file : files) TRY(SyncPath(file, O_RDONLY));
  for (const auto& sub : folders) TRY(SyncPath(sub, O_RDONLY | O_DIRECTORY));
  return SyncFolder(folder);
}

zb::Status SyncFolder(const fs::path& folder) { return SyncPath(folder, O_RDONLY | O_DIRECTORY); }

// The caller must have ruled out that `version` is current, as the old folder is gone for a moment
// before the rename. A run killed in between leaves `current` untouched.
zb::Status InstallStaging(const fs::path& root, const fs::path& staging, std::string_view version,
                          bool& replaced) {
  const fs::path target = root / version;
  std::error_code error;
  replaced = fs::symlink_status(target, error).type() != fs::file_type::not_found;
  // rename cannot replace a folder that still has entries, so the old one goes first.
  if (replaced) TRY(RemovePath(target));
  if (::rename(staging.c_str(), target.c_str()) != 0) {
    return IoError(msg::CannotRename(staging.string(), target.string(), std::strerror(errno)));
  }
  return SyncFolder(root);
}

zb::Status SwitchCurrent(const fs::path& root, std::string_view version) {
  const fs::path next = root / "current.new";
  const fs::path current = root / "current";
  // A run killed before its rename leaves current.new behind, and symlink would then fail with
  // EEXIST.
  TRY(RemovePath(next));
  // The target is the bare version name, the form CurrentVersion accepts.
  if (::symlink(std::string(version).c_str(), next.c_str()) != 0) {
    return IoError(msg::CannotLink(next.string(), std::strerror(errno)));
  }
  if (::rename(next.c_str(), current.c_str()) != 0) {
    return IoError(msg::CannotRename(next.string(), current.string(), std::strerror(errno)));
  }
  // When this sync fails, `current` already names the new version although an error is returned.
  // Abandon checks for that before it removes the folder.
  return SyncFolder(root);
}

// A root that cannot be opened gives nullopt, just like one without another version.
std::optional<std::string> NewestOtherVersion(const fs::path& root, std::string_view version) {
  std::optional<std::string> newest;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(root, error)) {
    if (!IsVersionFolder(entry)) continue;
    std::string name = entry.path().filename().string();
    if (name == version) continue;
    if (!newest || zupdate::CompareVersions(name, *newest) > 0) newest = std::move(name);
  }
  return newest;
}

zb::Result<size_t> RemoveOtherVersions(const fs::path& root, std::string_view keep,
                                       std::string_view previous) {
  std::vector<fs::path> found;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(root, error)) {
    if (!IsVersionFolder(entry)) continue;
    const std::string name = entry.path().filename().string();
    // With keep 1.2.0 and previous 1.1.0, a root that also holds 1.0.0 loses only that one and 1
    // is returned. An empty `previous` matches no folder name.
    if (name != keep && name != previous) found.push_back(entry.path());
  }
  if (error) return IoError(msg::CannotRead(root.string(), error.message()));
  for (const auto& path : found) TRY(RemovePath(path));
  if (!found.empty()) TRY(SyncFolder(root));
  return found.size();
}

// remove_all deletes a link itself, not what it points to. The removal is not synced here; callers
// follow up with SyncFolder where it has to last.
zb::Status RemovePath(const fs::path& path) {
  std::error_code error;
  fs::remove_all(path, error);
  if (error) return IoError(msg::CannotRemove(path.string(), error.message()));
  return zb::Ok();
}

}  // namespace zupdater
