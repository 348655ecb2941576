/*
 * Turns the guard record of host.json into a count of failed starts, the count into a safe mode,
 * and that mode with the adapter, options and compiler result into a StartDecision. DecideStart
 * prints nothing and leaves the options alone: its lines are returned, and the switches take
 * effect through ApplyTo.
 */
#include "host/src/product/start_decision.h"

#include <limits>

#include "host/src/product/messages.h"

namespace zantrel_host {

uint32_t FailedStarts(const nlohmann::ordered_json& host_content) {
  if (!host_content.is_object()) return 0;
  const auto guard = host_content.find("guard");
  if (guard == host_content.end() || !guard->is_object()) return 0;
  uint32_t fails = 0;
  const auto count = guard->find("fails");
  // A float such as 0.0 or a negative number matches neither branch and counts as 0.
  if (count != guard->end() && count->is_number_unsigned()) {
    fails = static_cast<uint32_t>(count->get<uint64_t>());
  } else if (count != guard->end() && count->is_number_integer() && count->get<int64_t>() >= 0) {
    fails = static_cast<uint32_t>(count->get<int64_t>());
  }
  const auto pending = guard->find("pending");
  // A count at the top stays there: wrapping to 0 would take the run out of safe mode.
  if (pending != guard->end() && pending->is_boolean() && pending->get<bool>() &&
      fails < std::numeric_limits<uint32_t>::max()) {
    // With "fails" 2 and "pending" true this gives 3, hence safe mode 2.
    ++fails;
  }
  return fails;
}

uint8_t GuardSafeMode(uint32_t failed_starts) {
  if (failed_starts < 2) return 0;
  return failed_starts == 2 ? 1 : 2;
}

void StartDecision::ApplyTo(Options& options) const {
  if (vendors_off) {
    options.sl = false;
    options.fsr = false;
    options.xess = false;
    options.fg.reset();
  }
  if (streamline_off) options.sl = false;
  // Only ever switched on here, so a value the options already carry survives.
  if (wire_native) options.wire_native = true;
}

StartDecision DecideStart(std::optional<uint32_t> failed_starts,
                          const std::optional<GpuInfo>& adapter, const Options& options,
                          bool shader_compiler_found) {
  StartDecision decision;
  uint8_t safe_mode = 0;
  if (failed_starts) {
    safe_mode = GuardSafeMode(*failed_starts);
    // Reports the guard's own mode, before the override below: 3 failed starts with --safe-mode 0
    // still print mode 2.
    if (*failed_starts >= 2) decision.lines.push_back(msg::FailedStartsLine(*failed_starts, safe_mode));
  }
  if (options.safe_mode) safe_mode = *options.safe_mode;
  const bool page = options.page_url.has_value();
  // Comes after the override, so a page without an adapter gets mode 2 even with --safe-mode 0.
  if (!adapter && page) {
    decision.lines.emplace_back(msg::kNoUsableAdapter);
    safe_mode = 2;
  }
  decision.vendors_off = safe_mode >= 1;
  decision.streamline_off = options.product && adapter && adapter->vendor != kNvidiaVendor;
  decision.ray_query_off = safe_mode >= 1 || options.no_ray_query;
  decision.wire_native = safe_mode == 2 && page;
  decision.safe_mode = safe_mode;

  // Memory size matters only on Intel adapters; other vendors pass without large_memory.
  const bool ray_query = adapter && adapter->ray_tracing_1_1 && !options.no_ray_query &&
                         (adapter->large_memory || adapter->vendor != kIntelVendor) &&
                         safe_mode == 0 && shader_compiler_found;
  decision.gpu = GpuInfoJson(adapter, ray_query, safe_mode);
  if (adapter) decision.lines.push_back(msg::GpuLine(*adapter, ray_query, safe_mode));
  return decision;
}

}  // namespace zantrel_host
