#include "platform/update/updater/apply.h"

#include <unistd.h>

#include <optional>
#include <string>

#include "platform/update/release.h"
#include "platform/update/updater/child_process.h"
#include "platform/update/updater/install_root.h"
#include "platform/update/updater/messages.h"
#include "platform/update/updater/package_recheck.h"
#include "platform/update/updater/package_extract.h"
#include "platform/update/updater/root_lock.h"

namespace zupdater {
namespace fs = std::filesystem;
namespace {

// The console may be gone (the player closed it): a lost line must not stop the update.
void Say(const std::string& line) {
  const std::string text = line + "\n";
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(STDERR_FILENO, text.data() + done, text.size() - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

struct StepError {
  int step;
  zb::Error error;
};

class Run {
 public:
  Run(const UpdaterArgs& args, const zsig::TrustTable& trust) : args_(args), trust_(trust) {}

  int Go() {
    auto applied = Apply();
    if (!applied.ok()) return Abandon(std::move(applied).error());
    return Restart() ? 0 : 1;
  }

 private:
  zb::Status Fail(int step, zb::Error error) {
    failed_step_ = step;
    return error;
  }

  zb::Status Apply() {
    auto lock = LockRoot(args_.root);
    if (!lock.ok()) return Fail(1, std::move(lock).error());
    lock_ = std::move(lock).value();
    Say(msg::Line(1, msg::Locked((args_.root / ".update.lock").string())));

    if (auto ended = WaitForExit(args_.wait_fd); !ended.ok()) return Fail(2, std::move(ended).error());
    ::close(args_.wait_fd);
    Say(msg::Line(2, msg::kHostEnded));

    auto removed = RemoveStagingFolders(args_.root);
    if (!removed.ok()) return Fail(3, std::move(removed).error());
    Say(msg::Line(3, *removed > 0 ? msg::StagingRemoved(std::to_string(*removed) + " staging folders")
                                  : std::string(msg::kNoStaging)));

    auto release = RecheckPackage(args_.root, args_.package, args_.exe, trust_);
    if (!release.ok()) return Fail(4, std::move(release).error());
    version_ = release->version;
    Say(msg::Line(4, msg::PackageChecked(args_.package.filename().string(), version_)));

    old_ = CurrentVersion(args_.root).value_or("");
    if (old_ == version_) {
      // A killed run switched already; its health check passed before the switch.
      Say(msg::Line(6, msg::AlreadyCurrent(version_)));
      previous_ = NewestOtherVersion(args_.root, version_).value_or("");
    } else {
      staging_ = args_.root / (std::string(kStagingPrefix) + version_);
      auto entries = ExtractPackage(args_.package, staging_);
      if (!entries.ok()) return Fail(5, std::move(entries).error());
      Say(msg::Line(5, msg::Extracted(*entries, staging_.filename().string())));

      bool replaced = false;
      if (auto synced = SyncTree(staging_); !synced.ok()) return Fail(6, std::move(synced).error());
      if (auto moved = InstallStaging(args_.root, staging_, version_, replaced); !moved.ok()) {
        return Fail(6, std::move(moved).error());
      }
      staging_.clear();
      installed_ = args_.root / version_;
      Say(msg::Line(6, msg::Installed(version_, replaced)));

      if (auto hook = RunHook(installed_ / args_.exe, {"--update-hook", "updated", version_},
                              kHookLimit);
          !hook.ok()) {
        return Fail(7, std::move(hook).error());
      }
      Say(msg::Line(7, msg::HealthPassed(version_)));

      if (auto switched = SwitchCurrent(args_.root, version_); !switched.ok()) {
        return Fail(8, std::move(switched).error());
      }
      installed_.clear();  // current now: never removed as a failed install
      Say(msg::Line(8, msg::Switched(version_)));
      // Without a current link before (a damaged installation) the newest other folder is the
      // one to fall back on.
      previous_ = !old_.empty() ? old_ : NewestOtherVersion(args_.root, version_).value_or("");
    }

    // The new version runs from here on; a failed clean-up is reported and left for next time.
    auto cleaned = RemoveOtherVersions(args_.root, version_, previous_);
    zb::Status package = RemovePath(args_.package);
    if (package.ok()) package = RemovePath(fs::path(args_.package.string() + ".json"));
    if (package.ok()) package = SyncFolder(args_.package.parent_path());
    if (!cleaned.ok()) {
      Say(msg::Failed(9, cleaned.error().message));
    } else if (!package.ok()) {
      Say(msg::Failed(9, package.error().message));
    } else {
      Say(msg::Line(9, msg::Kept(previous_, *cleaned)));
    }
    return zb::Ok();
  }

  // Before the switch: nothing of the new version may stay, the old one stays current.
  int Abandon(zb::Error error) {
    Say(msg::Failed(failed_step_, error.message));
    // A switch whose rename landed but whose sync failed still made the new folder current.
    if (!installed_.empty() && CurrentVersion(args_.root) == version_) installed_.clear();
    if (!staging_.empty()) (void)RemovePath(staging_);
    if (!installed_.empty()) (void)RemovePath(installed_);
    if (!staging_.empty() || !installed_.empty()) (void)SyncFolder(args_.root);
    Say(msg::StaysCurrent(CurrentVersion(args_.root).value_or("")));
    if (args_.restart) Restart();
    return 1;
  }

  // Starts `current`; when the new version cannot be started, goes back to the previous one.
  bool Restart() {
    if (!args_.restart) {
      Say(msg::Line(10, msg::kNoRestart));
      return true;
    }
    const fs::path exe = args_.root / "current" / args_.exe;
    auto started = StartDetached(exe);
    if (started.ok()) {
      Say(msg::Line(10, msg::Started(exe.string())));
      return true;
    }
    Say(msg::Failed(10, started.error().message));
    if (previous_.empty() || CurrentVersion(args_.root) != version_) return false;
    if (auto back = SwitchCurrent(args_.root, previous_); !back.ok()) {
      Say(msg::Failed(10, back.error().message));
      return false;
    }
    Say(msg::Line(10, msg::RolledBack(previous_)));
    started = StartDetached(exe);
    if (!started.ok()) {
      Say(msg::Failed(10, started.error().message));
      return false;
    }
    Say(msg::Line(10, msg::Started(exe.string())));
    return false;
  }

  const UpdaterArgs& args_;
  const zsig::TrustTable& trust_;
  zplatform::wait::UniqueFd lock_;
  int failed_step_ = 0;
  std::string version_;
  std::string old_;       // what current named when the run began
  std::string previous_;  // the version kept for a rollback
  fs::path staging_;      // set while a staging folder of this run exists
  fs::path installed_;    // set while the new folder exists but is not current
};

}  // namespace

int ApplyUpdate(const UpdaterArgs& args, const zsig::TrustTable& trust) {
  return Run(args, trust).Go();
}

}  // namespace zupdater
