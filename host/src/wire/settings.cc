/*
 * Turns environment variables and the requested ring size into one WireSettings, with MiB
 * converted to bytes. Variables are looked up through Setting, which drops text that is not UTF-8;
 * numbers then go through a strict parser, and a failed parse is replaced by the default where the
 * value is used.
 */
#include "host/src/wire/settings.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

#include "base/utf8.h"

namespace zantrel_host::wire {
namespace {

std::optional<std::string> Setting(const EnvLookup& env, std::string_view name) {
  std::optional<std::string> value = env(name);
  if (value && !zb::IsUtf8(*value)) return std::nullopt;
  return value;
}

std::optional<uint64_t> DecimalSetting(const EnvLookup& env, std::string_view name) {
  std::optional<std::string> value = Setting(env, name);
  if (!value) return std::nullopt;
  return ParseDecimal(*value);
}

// Milliseconds as a floating-point number; none when the text is not one.
std::optional<float> ParseFloat(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return std::nullopt;
  float value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character it cannot use, so the end is checked too: "30ms" gives
  // none, not 30.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

uint64_t DefaultPipeWorkers(uint64_t processors) {
  // 4 processors give 2 workers, 12 give 6, and 16 or more give 8.
  return processors >= 4 ? std::min<uint64_t>(processors / 2, 8) : 2;
}

}  // namespace

std::optional<uint64_t> ParseDecimal(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tested before multiplying, so nothing wraps: 1844674407370955161 may still take the digit 5,
    // which gives the maximum, but not 6.
    if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

WireSettings ReadWireSettings(const EnvLookup& env, uint64_t ring_mib, uint64_t processors) {
  WireSettings settings;
  // Compared before the clamp hides the requested size; a ring of 0 is raised to 1 without setting
  // the flag.
  settings.ring_clamped = ring_mib > kMaxRingMiB;
  settings.layout.ring_bytes = std::clamp<uint64_t>(ring_mib, 1, kMaxRingMiB) * kMiB;

  const uint64_t snap_mib = DecimalSetting(env, "ZANTREL_WIRE_SNAP_MB").value_or(16);
  settings.layout.snapshot_bytes = std::clamp<uint64_t>(snap_mib, 1, 256) * kMiB;

  settings.pipe_workers =
      DecimalSetting(env, "ZANTREL_WIRE_PIPES").value_or(DefaultPipeWorkers(processors));
  settings.fix_vb = Setting(env, "ZANTREL_WIRE_FIXVB") != "0";
  settings.write_batch_bytes = DecimalSetting(env, "ZANTREL_WIRE_WBATCH").value_or(262144);

  const std::optional<std::string> hitch = Setting(env, "ZANTREL_HITCH");
  const float hitch_ms = hitch ? ParseFloat(*hitch).value_or(0) : 0;
  // 16.6 stays as it is, 1 becomes 30, and zero, a negative number or unparsable text turns the
  // reports off.
  settings.hitch_ms = hitch_ms >= 2 ? hitch_ms : (hitch_ms > 0 ? 30 : 0);

  const std::optional<std::string> prof = Setting(env, "ZANTREL_WIRE_PROF");
  settings.gpu_timing = prof && *prof != "0";

  const std::optional<uint64_t> errors = DecimalSetting(env, "ZANTREL_WIRE_ERRORS");
  // A number beyond 32 bits gives the default; the cast alone would turn 4294967296 into 0.
  settings.uncaptured_log_limit =
      errors && *errors <= std::numeric_limits<uint32_t>::max() ? static_cast<uint32_t>(*errors) : 5;
  return settings;
}

}  // namespace zantrel_host::wire
