// The live processes of the browser's group, as /proc shows them, and the names the host gives
// them by their role.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace zplatform::browser {

struct GroupProcess {
  pid_t pid = 0;
  // Value of --type= on the command line; empty for the browser itself.
  std::string type;
  std::string name;  // "wv-browser", "wv-renderer", ...
};

// Live (not zombie) members of process group `pgid`.
std::vector<GroupProcess> ListGroup(pid_t pgid);

// Live processes whose command line holds `needle`, wherever their group: the browser's crash
// handlers leave its group but carry its data folder.
std::vector<pid_t> FindByCommandLine(std::string_view needle);

// The --type= value of a command line as /proc gives it (NUL-separated, though some processes
// rewrite it into one blank-separated text).
std::string ProcessType(std::string_view cmdline);

// "wv-browser" for no type, "wv-renderer", "wv-utility", "wv-gpu" for "gpu-process", else
// "wv-other".
std::string_view ProcessName(std::string_view type);

}  // namespace zplatform::browser
