/*
 * Decides whether presents cross adapters, from an override or else from the cards under sysfs,
 * and answers two GPU requests that have no effect here.
 */
#include "host/src/presentation/cross_adapter.h"

#include <atomic>
#include <string>

#include "host/src/presentation/cross_adapter_detect.h"
#include "host/src/presentation/swapchain_messages.h"
#include "host/src/process/logger.h"
#include "host/src/process/stderr_writer.h"

namespace zantrel_host {

bool IsCrossAdapter(const EnvLookup& env, const std::filesystem::path& sysfs) {
  const auto forced = env("ZANTREL_CROSS");
  // An unset variable equals neither text, and nor does a value such as "yes", so both go on to
  // detection.
  if (forced == "1") return true;
  if (forced == "0") return false;
  const CrossAdapterFacts facts = DetectCrossAdapter(sysfs);
  WriteStderrLine(CrossAdapterLine(facts));
  return facts.cross;
}

void SetGpuPreference(bool /*on*/) {
  static std::atomic<bool> said{false};
  // exchange returns the old value, so of several threads calling at once only one logs.
  if (!said.exchange(true)) {
    Log(LogLevel::kInfo, "host", presentation::swapchain_msg::kGpuPreferenceNoOp);
  }
}

std::optional<VideoMemory> HighPerfAdapterVram() { return std::nullopt; }

}  // namespace zantrel_host
