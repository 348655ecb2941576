// The texts of the process's own faults: the panic line and what it says when nothing better is
// known.
#pragma once

#include <string>
#include <string_view>

namespace zantrel_host::msg {

inline std::string PanicLine(std::string_view what) { return "[host] panic: " + std::string(what); }
inline constexpr std::string_view kPanicUnknown = "an exception of unknown type";
inline constexpr std::string_view kPanicTerminate = "terminate called without an exception";

// The debug log's line of start-up marks begins with this.
inline constexpr std::string_view kStartupMarksHead = "start-up marks (ms, monotonic clock):";

}  // namespace zantrel_host::msg
