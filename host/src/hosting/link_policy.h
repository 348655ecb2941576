// What the system does with an address it will not show in its own web views.
#pragma once

#include <functional>
#include <string_view>

#include "host/src/hosting/link_opener.h"
#include "host/src/process/environment.h"

namespace zantrel_host {

struct LinkPolicyContext {
  const EnvLookup& env;  // for the background-run question
  LinkOpener& opener;
  // Where the log lines go (stderr in the program).
  std::function<void(std::string_view line)> log;
};

// Drops (and logs) an address without an http(s) origin or with white space, a control character
// or a double quote in it; opens nothing in a background run; else hands it to the opener. Every
// outcome is one log line.
void OpenOffOriginLink(std::string_view address, const LinkPolicyContext& context);

}  // namespace zantrel_host
