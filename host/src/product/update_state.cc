/*
 * Answers update queries with fixed values, touching no shared data but one process-wide flag.
 * That flag starts false and, once set, stays set, since nothing here clears it; update_restart()
 * leaves it alone.
 */
#include "host/src/product/update_state.h"

#include <atomic>

namespace zantrel_host {
namespace {

std::atomic<bool> g_restart_requested{false};

}  // namespace

nlohmann::ordered_json update_state_json() {
  // ordered_json keeps insertion order, so these assignments fix the member order in the text.
  nlohmann::ordered_json state;
  state["installed"] = false;
  state["current"] = "";
  state["available"] = nullptr;
  state["downloaded"] = nullptr;
  state["checking"] = false;
  state["error"] = nullptr;
  state["pct"] = 0;
  return state;
}

nlohmann::ordered_json launcher_update_message() {
  nlohmann::ordered_json message;
  message["state"] = "ready";
  return message;
}

bool update_recheck() { return true; }

bool update_restart() { return false; }

void SetUpdateRestartRequested() { g_restart_requested.exchange(true, std::memory_order_acq_rel); }

bool UpdateRestartRequested() { return g_restart_requested.load(std::memory_order_acquire); }

}  // namespace zantrel_host
