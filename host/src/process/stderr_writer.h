// The one way the host writes to stderr. A diagnostic line must never end the process: a write
// that fails (a closed pipe, a full disk) drops the line and the run goes on.
#pragma once

#include <string_view>

namespace zantrel_host {

// Writes `text` and a line feed to stderr as one piece; errors are ignored. Thread-safe.
void WriteStderrLine(std::string_view text);
// Writes `text` as it is, with no line feed added, under the same lock as WriteStderrLine: for
// text that carries its own line ends (a vendor library's messages).
void WriteStderrRaw(std::string_view text);

// Makes writes to a closed pipe fail with EPIPE instead of killing the process with SIGPIPE.
// Called first thing in main.
void IgnoreSigpipe();

}  // namespace zantrel_host
