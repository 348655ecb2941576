#include "host/src/product/update_state.h"

#include <atomic>
#include <cmath>
#include <limits>
#include <utility>

#include "platform/window/event_loop.h"

namespace zantrel_host {
namespace {

std::atomic<bool> update_restart_requested{false};

std::mutex starter_mu;
std::function<void()>& starter() {  // guarded by starter_mu
  static auto* start = new std::function<void()>;
  return *start;
}

nlohmann::ordered_json TextOrNull(const std::optional<std::string>& text) {
  return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}

// The launcher shows whole bytes per second: truncated, and never below 0 (or NaN).
uint64_t WholeRate(double rate) {
  if (!(rate > 0)) return 0;
  if (rate >= 18446744073709551615.0) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(rate);
}

}  // namespace

UpdateState& GlobalUpdateState() {
  // Never destroyed: the "update" threads may still use it while the process ends.
  static UpdateState* state = new UpdateState;
  return *state;
}

void SetUpdateRestartRequested() { update_restart_requested.store(true); }

bool UpdateRestartRequested() { return update_restart_requested.load(); }

std::optional<zupdate::Release> UpdateDownloadedPackage() {
  return GlobalUpdateState().Lock()->downloaded;
}

nlohmann::ordered_json update_state_json(UpdateState& state) {
  UpdateState::Locked record = state.Lock();
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  json["installed"] = record->installed;
  json["current"] = record->current;
  json["available"] = TextOrNull(record->available);
  json["downloaded"] = record->downloaded ? nlohmann::ordered_json(record->downloaded->version)
                                          : nlohmann::ordered_json(nullptr);
  json["checking"] = record->checking;
  json["error"] = TextOrNull(record->error);
  json["pct"] = record->pct;
  return json;
}

nlohmann::ordered_json update_state_json() { return update_state_json(GlobalUpdateState()); }

nlohmann::ordered_json launcher_update_message(UpdateState& state) {
  UpdateState::Locked record = state.Lock();
  nlohmann::ordered_json message = nlohmann::ordered_json::object();
  if (!record->installed) {
    message["state"] = "ready";
  } else if (record->downloaded) {
    message["state"] = "installing";
    message["version"] = record->downloaded->version;
  } else if (record->checking && record->available) {
    message["state"] = "downloading";
    message["version"] = *record->available;
    message["got"] = record->got;
    message["total"] = record->total;
    message["rate"] = WholeRate(record->rate);
    message["pct"] = record->pct;
  } else if (record->checking) {
    message["state"] = "checking";
  } else if (record->error) {
    message["state"] = "error";
    message["error"] = *record->error;
  } else {
    message["state"] = "ready";
  }
  return message;
}

nlohmann::ordered_json launcher_update_message() {
  return launcher_update_message(GlobalUpdateState());
}

bool update_restart(UpdateState& state) {
  if (!state.Lock()->downloaded) return false;
  update_restart_requested.store(true);
  // Only the calling thread's windows: on the loop's thread that is the game window, whose close
  // takes the shell's ordinary exit path, which applies the package.
  zplatform::window::RequestCloseOfThreadWindows();
  return true;
}

bool update_restart() { return update_restart(GlobalUpdateState()); }

void SetUpdateStarter(std::function<void()> start) {
  std::lock_guard lock(starter_mu);
  starter() = std::move(start);
}

bool update_recheck() {
  std::function<void()> start;
  {
    std::lock_guard lock(starter_mu);
    start = starter();
  }
  return update_recheck(GlobalUpdateState(), start ? start : [] {});
}

bool update_recheck(UpdateState& state, const std::function<void()>& start) {
  {
    UpdateState::Locked record = state.Lock();
    if (record->checking || record->downloaded) return false;
    record->error.reset();
  }
  start();
  return true;
}

}  // namespace zantrel_host
