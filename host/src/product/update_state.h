// The process's one record of self-update: what the check found, the running download's
// progress and the package that waits for the exit; the JSON forms that leave the process, and
// the restart into a downloaded package. Not installed, the record stays empty and every query
// says so.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/update/release.h"

namespace zantrel_host {

struct UpdateRecord {
  bool installed = false;             // the program runs from an installation
  std::string current;                // the installed version
  std::optional<std::string> available;  // newer release found, or the downloaded package's
  std::optional<zupdate::Release> downloaded;  // verified, waiting to be applied at exit
  bool checking = false;              // a check or a download runs
  std::optional<std::string> error;   // the last failed check or download
  uint64_t total = 0;                 // bytes of the running download's packages
  uint64_t got = 0;                   // of them on disk
  double rate = 0;                    // smoothed, bytes per second
  int16_t pct = 0;                    // got * 100 / total
};

// One mutex over the record, held only to read or write members: never over a network call or a
// file measurement. An exception thrown while it is held unwinds the guard, so later users go on
// with the record as it is; a panic ends the process.
class UpdateState {
 public:
  class Locked {
   public:
    UpdateRecord* operator->() { return record_; }
    UpdateRecord& operator*() { return *record_; }

   private:
    friend class UpdateState;
    Locked(std::mutex& mu, UpdateRecord& record) : lock_(mu), record_(&record) {}
    std::unique_lock<std::mutex> lock_;
    UpdateRecord* record_;
  };

  Locked Lock() { return Locked(mu_, record_); }

 private:
  std::mutex mu_;
  UpdateRecord record_;  // guarded by mu_
};

// The process-wide state, created empty on first use.
UpdateState& GlobalUpdateState();

// The restart-after-update flag, false at start: set by update_restart and by the shell when the
// launcher hands over a downloaded update; read once when the update is applied at exit.
void SetUpdateRestartRequested();
bool UpdateRestartRequested();

// A copy of the package downloaded and waiting for the exit, taken under the lock.
std::optional<zupdate::Release> UpdateDownloadedPackage();

// {installed, current, available, downloaded, checking, error, pct}.
nlohmann::ordered_json update_state_json(UpdateState& state);
nlohmann::ordered_json update_state_json();

// What the launcher page shows: {"state": ..., that state's members}, without "type".
nlohmann::ordered_json launcher_update_message(UpdateState& state);
nlohmann::ordered_json launcher_update_message();

// With a downloaded package: sets the restart flag, asks every open window of the calling
// thread's event loop to close (on the loop's thread this ends the run, and the exit applies
// the package) and answers true. Without one: false, nothing closes.
bool update_restart(UpdateState& state);
bool update_restart();

// Starts a new check: false (nothing started) while a check or a download runs or a package is
// downloaded; otherwise the error is cleared, `start` runs outside the lock and the answer is
// true, also when `start` then finds no installation or checks are switched off.
bool update_recheck(UpdateState& state, const std::function<void()>& start);
// The process's recheck, with the start that SetUpdateStarter registered (none: nothing starts).
bool update_recheck();

// How update_recheck starts a check. The start-up check registers itself, so the state (and the
// launcher that reads it) need no update client: a program that never starts one rechecks into
// nothing, as an uninstalled program does.
void SetUpdateStarter(std::function<void()> start);

}  // namespace zantrel_host
