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

bool update_restart() { return false; }

}  // namespace zantrel_host
