// Texts of zantrel-updater: one line per step on its stderr, which is the console the host had
// before product mode captured it, so a player or a bug report sees what the apply did.
#pragma once

#include <string>
#include <string_view>

namespace zupdater::msg {

inline constexpr std::string_view kUsage =
    "usage: zantrel-updater --root <folder> --package <file> --exe <file name> --wait-fd <fd> "
    "[--restart]";

// Adds the prefix and step number that the texts below leave out: Line(2, kHostEnded) gives
// "[updater] 2 the host has ended". The result owns its text, so the views need to live only for
// the call.
inline std::string Line(int step, std::string_view text) {
  return "[updater] " + std::to_string(step) + " " + std::string(text);
}
// Takes the message of a zb::Error as `text`. The step is the one that failed, so a reader can
// match it to the last successful line above it.
inline std::string Failed(int step, std::string_view text) {
  return "[updater] " + std::to_string(step) + " failed: " + std::string(text);
}

inline std::string Locked(std::string_view lock) { return "locked " + std::string(lock); }
inline constexpr std::string_view kHostEnded = "the host has ended";
// `name` is a ready phrase with its count: "2 staging folders" becomes "removed 2 staging folders
// left behind".
inline std::string StagingRemoved(std::string_view name) {
  return "removed " + std::string(name) + " left behind";
}
inline constexpr std::string_view kNoStaging = "no staging folder left behind";
inline std::string PackageChecked(std::string_view file, std::string_view version) {
  return "package " + std::string(file) + " checked: version " + std::string(version);
}
inline std::string Extracted(size_t entries, std::string_view staging) {
  return "extracted " + std::to_string(entries) + " entries into " + std::string(staging);
}
// Printed as step 6 when an earlier run already switched; that run then shows no lines for steps
// 5, 7 and 8.
inline std::string AlreadyCurrent(std::string_view version) {
  return "current already names " + std::string(version);
}
// `replaced` comes from InstallStaging and tells that something already stood under the version's
// name and was removed.
inline std::string Installed(std::string_view version, bool replaced) {
  return std::string(replaced ? "replaced " : "installed ") + std::string(version);
}
inline std::string HealthPassed(std::string_view version) {
  return std::string(version) + " answers the update hook";
}
inline constexpr std::string_view kHealthSkipped = "health check done by the earlier run";
inline std::string Switched(std::string_view version) {
  return "current -> " + std::string(version);
}
// Describes a clean-up that succeeded completely, so it is printed only after the old folders and
// the package are gone. Kept("1.1.0", 2) gives "kept 1.1.0, removed 2 older, removed the package".
inline std::string Kept(std::string_view previous, size_t removed) {
  // The parentheses are needed because + binds tighter than ?:, and both branches are made strings
  // so that they share one type.
  return "kept " + (previous.empty() ? std::string("no previous version") : std::string(previous)) +
         ", removed " + std::to_string(removed) + " older, removed the package";
}
inline constexpr std::string_view kNoRestart = "no restart asked for";
inline std::string Started(std::string_view path) { return "started " + std::string(path); }
// Printed when the new version could not be started and `current` was switched back, before the
// previous version is started. The run still ends with 1.
inline std::string RolledBack(std::string_view version) {
  return "current back to " + std::string(version);
}
// Carries its own prefix because it closes an abandoned run and belongs to no step; it must not be
// passed through Line. An empty version, which means `current` names none, reads as "no version".
inline std::string StaysCurrent(std::string_view version) {
  return "[updater] " + (version.empty() ? std::string("no version") : std::string(version)) +
         " stays current; the package stays for the next exit";
}

// Errors.
inline std::string CannotLock(std::string_view lock, std::string_view why) {
  return "cannot lock " + std::string(lock) + ": " + std::string(why);
}
inline std::string CannotWait(std::string_view why) {
  return "cannot wait for the host: " + std::string(why);
}
inline std::string CannotRemove(std::string_view path, std::string_view why) {
  return "cannot remove " + std::string(path) + ": " + std::string(why);
}
inline std::string CannotRead(std::string_view path, std::string_view why) {
  return "cannot read " + std::string(path) + ": " + std::string(why);
}
inline std::string RecordTooLarge(std::string_view path) {
  return std::string(path) + ": record too large";
}
inline std::string RecordNamesOtherFile(std::string_view file) {
  return "the record names another file: " + std::string(file);
}
inline std::string EntryRefused(std::string_view entry, std::string_view why) {
  return "entry " + std::string(entry) + " refused: " + std::string(why);
}
inline constexpr std::string_view kHardLink = "hard link";
inline constexpr std::string_view kNotFileFolderOrLink = "not a file, folder or symbolic link";
// Wraps libarchive's own error text, or a fixed word when it gives none, so that the line says the
// package is at fault.
inline std::string ArchiveError(std::string_view what) {
  return "package: " + std::string(what);
}
inline std::string CannotSync(std::string_view path, std::string_view why) {
  return "cannot sync " + std::string(path) + ": " + std::string(why);
}
inline std::string CannotRename(std::string_view from, std::string_view to, std::string_view why) {
  return "cannot rename " + std::string(from) + " to " + std::string(to) + ": " + std::string(why);
}
// Worded as "make" rather than "link" because it reports both a failed symlink for `current` and a
// failed mkdir of the staging folder.
inline std::string CannotLink(std::string_view path, std::string_view why) {
  return "cannot make " + std::string(path) + ": " + std::string(why);
}
// Covers a failed spawn or exec, where no program ran. The three hook texts below are for a
// program that did start.
inline std::string CannotStart(std::string_view path, std::string_view why) {
  return "cannot start " + std::string(path) + ": " + std::string(why);
}
// The flag is fixed text here, not taken from the arguments RunHook was given, so a hook run with
// another flag would be reported wrongly.
inline std::string HookExit(std::string_view path, int code) {
  return std::string(path) + " --update-hook ended with " + std::to_string(code);
}
inline std::string HookSignal(std::string_view path, int signal) {
  return std::string(path) + " --update-hook killed by signal " + std::to_string(signal);
}
// Takes whole seconds while RunHook counts in milliseconds: its limit of 30000 ms is divided by
// 1000 and shown as 30 s. A limit under one second would read as 0 s.
inline std::string HookTimeout(std::string_view path, int seconds) {
  return std::string(path) + " --update-hook did not end within " + std::to_string(seconds) + " s";
}
inline std::string NoCurrent(std::string_view root) {
  return std::string(root) + "/current names no version";
}
inline std::string NoPrevious() { return "no previous version to go back to"; }

}  // namespace zupdater::msg
