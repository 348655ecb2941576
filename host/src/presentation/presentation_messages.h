// Texts of presentation that leave the process: thread names as tools show them and the pacing
// dump's file name and header.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zantrel_host::presentation::msg {

inline constexpr std::string_view kVblankThreadName = "vblank-clock";
inline constexpr std::string_view kMonitorThreadName = "present-monitor";
inline constexpr std::string_view kReflexSleepThreadName = "reflex-sleep";

inline constexpr std::string_view kPacingDumpHeader = "kind,a,b,ms\n";

inline std::string PacingDumpFileName(uint32_t n) {
  return "pacing-" + std::to_string(n) + ".csv";
}

}  // namespace zantrel_host::presentation::msg
