// The bounded sample histories of the upscalers, Reflex and frame generation, in milliseconds.
#pragma once

#include <cstddef>
#include <vector>

namespace zantrel_host {

// A history holds at most kPushSampleLimit values; an append to a full one first drops the
// oldest kPushSampleDrop.
inline constexpr size_t kPushSampleLimit = 2048;
inline constexpr size_t kPushSampleDrop = 1024;

inline void PushSample(std::vector<double>& history, double ms) {
  if (history.size() >= kPushSampleLimit) {
    history.erase(history.begin(), history.begin() + kPushSampleDrop);
  }
  history.push_back(ms);
}

}  // namespace zantrel_host
