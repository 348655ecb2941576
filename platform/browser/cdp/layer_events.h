// Events of the view's own, queued with Browser::Post from its threads and handled in Dispatch.
#pragma once

#include <string_view>

namespace zplatform::browser {

inline constexpr std::string_view kRegionMessage = "zantrel.regionMessage";  // params: text, arrival (steady ns)
inline constexpr std::string_view kRegionLine = "zantrel.regionLine";        // params: line
inline constexpr std::string_view kSocketOpen = "zantrel.socketOpen";          // params: generation
inline constexpr std::string_view kSocketDeadline = "zantrel.socketDeadline";  // params: generation

}  // namespace zplatform::browser
