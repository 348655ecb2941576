// The installation root's file operations: the `current` link, version folders, staging folders
// and the syncs that make each step survive a power cut or a kill. Every change that another
// step relies on is on disk (the file or folder, then its parent) before the next step begins.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace zupdater {

inline constexpr std::string_view kStagingPrefix = ".staging-";

// The version `<root>/current` names: its link target when that is a plain folder name.
std::optional<std::string> CurrentVersion(const std::filesystem::path& root);

// Removes every `.staging-*` folder in the root (a killed run's). Returns how many.
[[nodiscard]] zb::Result<size_t> RemoveStagingFolders(const std::filesystem::path& root);

// Syncs every file and folder under `folder` and the folder itself; links are recorded by their
// folder's sync.
[[nodiscard]] zb::Status SyncTree(const std::filesystem::path& folder);
[[nodiscard]] zb::Status SyncFolder(const std::filesystem::path& folder);

// Replaces `<root>/<version>` (when it exists and is not current) with `staging` by a rename,
// then syncs the root. Sets `replaced` when an old folder was removed.
[[nodiscard]] zb::Status InstallStaging(const std::filesystem::path& root,
                                        const std::filesystem::path& staging,
                                        std::string_view version, bool& replaced);

// Points `current` at `version` atomically: a new link `current.new`, renamed over `current`,
// then the root synced. A reader sees the old target or the new one, never none.
[[nodiscard]] zb::Status SwitchCurrent(const std::filesystem::path& root, std::string_view version);

// The newest version folder other than `version`: the one an earlier run kept as the previous.
std::optional<std::string> NewestOtherVersion(const std::filesystem::path& root,
                                              std::string_view version);

// Removes every version folder but `keep` and `previous` (empty: none). Returns how many.
[[nodiscard]] zb::Result<size_t> RemoveOtherVersions(const std::filesystem::path& root,
                                                     std::string_view keep,
                                                     std::string_view previous);

// Removes a file or a whole folder; a missing one is fine.
[[nodiscard]] zb::Status RemovePath(const std::filesystem::path& path);

}  // namespace zupdater
