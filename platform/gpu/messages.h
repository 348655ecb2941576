// Every text of the WebGPU loader that a user or a log reads: why an instance, adapter or device
// could not be had, and why a wait failed. Code and tests refer to these names, so each exact
// text is written once.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace zplatform::gpu::msg {

inline constexpr std::string_view kNoTimedWait =
    "the WebGPU library cannot wait on futures with a timeout";
inline constexpr std::string_view kNoInstance = "the WebGPU library did not create an instance";
// The library refuses, among others, timed waits on futures of different sources (a queue's work
// and the device's loss, say).
inline constexpr std::string_view kWaitFailed =
    "the WebGPU library refused to wait on the futures given";
inline constexpr std::string_view kNoFutures = "there is no WebGPU future to wait on";

inline std::string WaitTimedOut(int64_t timeout_ms) {
  return "a WebGPU future did not complete within " + std::to_string(timeout_ms) + " ms";
}

inline std::string UnknownStatus(std::string_view what, uint32_t status) {
  return "the WebGPU library answered " + std::string(what) + " with the unknown status " +
         std::to_string(status);
}

// `backend` is a back-end name such as "Vulkan"; `reason` is the library's message.
inline std::string NoAdapter(std::string_view backend, std::string_view reason) {
  std::string text = "no " + std::string(backend) + " adapter";
  if (!reason.empty()) text += ": " + std::string(reason);
  return text;
}

// The library may answer a request for one back end with another's adapter (Null when Vulkan is
// refused); taking it silently would run everything on a back end that draws nothing.
inline std::string WrongBackend(std::string_view requested, std::string_view got) {
  return "asked for a " + std::string(requested) + " adapter but the WebGPU library gave a " +
         std::string(got) + " adapter";
}

inline constexpr std::string_view kNoAdapterInfo = "the WebGPU adapter did not describe itself";

inline std::string FeatureMissing(std::string_view backend, uint32_t feature) {
  char hex[16];
  std::snprintf(hex, sizeof(hex), "0x%08X", feature);
  return "the " + std::string(backend) + " adapter lacks the WebGPU feature " + hex;
}

inline std::string NoDevice(std::string_view reason) {
  std::string text = "the WebGPU device could not be created";
  if (!reason.empty()) text += ": " + std::string(reason);
  return text;
}

// A successful device request that handed over no device, said without NoDevice's prefix.
inline constexpr std::string_view kNoDeviceGiven = "the WebGPU library gave no device";

inline constexpr std::string_view kRequestingAdapter = "requesting a WebGPU adapter";
inline constexpr std::string_view kRequestingDevice = "requesting a WebGPU device";

}  // namespace zplatform::gpu::msg
