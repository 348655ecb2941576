// An installation in a temporary folder for the updater's tests: update.json, version folders
// holding the stand-in executable (update_stub, as "zantrel-host"), `current`, packages/ with
// packages made here and signed by `zantrel-sign package` with the test update key; and a run of
// the real zantrel-updater-testkeys against it, started the way the host starts it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/update/updater/testing/package_maker.h"

namespace zupdater::kit {

inline constexpr const char* kExe = "zantrel-host";

struct UpdaterRun {
  int exit_code = -1;  // -1: killed or not ended
  std::string err;     // everything it wrote to stderr
};

class UpdaterFixture {
 public:
  // `<tmp>/root` with update.json (id "zantrel", channel "stable"), packages/, and version
  // `installed` holding the stub (and a data file naming the version); current -> installed.
  explicit UpdaterFixture(const std::string& installed = "1.0.0");
  ~UpdaterFixture();
  UpdaterFixture(const UpdaterFixture&) = delete;
  UpdaterFixture& operator=(const UpdaterFixture&) = delete;

  const std::filesystem::path& base() const { return base_; }
  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path packages() const { return root_ / "packages"; }

  // A version folder's entries with the stub as the executable: what a release of `version`
  // holds. `hook` is written as "stub-hook" when given.
  static std::vector<PackageEntry> ReleaseEntries(const std::string& version,
                                                  const char* hook = nullptr);
  // Makes `<version>/` from `entries` directly (an installed version).
  void InstallFolder(const std::string& version, const std::vector<PackageEntry>& entries);
  void SetCurrent(const std::string& version);
  std::optional<std::string> Current() const;

  // Writes `game-<version>.tar.xz` into packages/ and its record, signed with `key_pem` (the
  // test update key when empty). Returns the package's path.
  std::filesystem::path AddPackage(const std::string& version,
                                   const std::vector<PackageEntry>& entries,
                                   const std::string& key_pem = {}, int xz_level = -1);

  // Starts the updater as the host does (new session, /dev/null, stderr captured, a pidfd at
  // fd 3) for a host that has already ended, and returns its pid; `Finish` waits for it.
  pid_t Start(const std::filesystem::path& package, bool restart);
  // A host that stays alive until `EndHost` ends it: the updater waits at step 2.
  pid_t StartWithLiveHost(const std::filesystem::path& package, bool restart);
  void EndHost();
  UpdaterRun Finish(pid_t updater);
  // Waits (at most 30 s) until the running updater has written `text`; false if it never did.
  bool AwaitOutput(pid_t updater, const std::string& text) const;
  UpdaterRun Run(const std::filesystem::path& package, bool restart) {
    return Finish(Start(package, restart));
  }

  // The lines the stub appended to `<root>/stub-started`, waiting up to `wait` for `count`.
  std::vector<std::string> StubStarts(size_t count = 1,
                                      std::chrono::milliseconds wait = std::chrono::seconds(10)) const;
  // Names in the root other than update.json, packages, current, the lock and the stub's log:
  // the version and staging folders.
  std::vector<std::string> RootNames() const;

 private:
  pid_t Spawn(const std::filesystem::path& package, bool restart, int pidfd);

  std::filesystem::path base_, root_;
  pid_t live_host_ = -1;
  int live_host_pipe_ = -1;
  std::vector<std::pair<pid_t, std::filesystem::path>> runs_;  // updater pid, its stderr file
};

}  // namespace zupdater::kit
