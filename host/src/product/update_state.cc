#include "host/src/product/update_state.h"

namespace zantrel_host {

nlohmann::ordered_json update_state_json() {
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

}  // namespace zantrel_host
