/*
 * Turns what is known about an adapter into a GpuInfo record, and that record into a JSON object.
 * DescribeAdapter fills the record and derives the public driver number for NVIDIA adapters only;
 * GpuInfoJson writes it out. The functions share no state.
 */
#include "host/src/product/gpu_info.h"

#include <charconv>
#include <cstdio>
#include <vector>

namespace zantrel_host {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The text split at "."; none unless it is exactly four parts of decimal digits that fit 16 bits
// each (the four 16-bit words of a driver version).
std::optional<std::vector<uint32_t>> FourDottedNumbers(std::string_view text) {
  std::vector<uint32_t> parts;
  size_t start = 0;
  while (true) {
    const size_t dot = text.find('.', start);
    const std::string_view part =
        text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    uint32_t value = 0;
    const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    // For an unsigned value from_chars takes no sign or space, and it must stop at the end of the
    // part. So "1a", "-1", 70000 or the empty part after a trailing dot reject the whole text.
    if (part.empty() || ec != std::errc() || end != part.data() + part.size() || value > 0xFFFF) {
      return std::nullopt;
    }
    parts.push_back(value);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (parts.size() != 4) return std::nullopt;
  return parts;
}

std::string TwoDecimals(uint32_t whole, uint32_t hundredths) {
  char text[32];
  std::snprintf(text, sizeof text, "%u.%02u", whole, hundredths);
  return text;
}

}  // namespace

std::string NvidiaDriverNumber(std::string_view driver) {
  if (const auto parts = FourDottedNumbers(driver)) {
    // For "31.0.15.5222": 15 % 10 is 5, so x is 50000 + 5222 = 55222, which splits into 552 and
    // 22.
    const uint32_t x = ((*parts)[2] % 10) * 10000 + (*parts)[3];
    return TwoDecimals(x / 100, x % 100);
  }
  // The first run of digits, a dot and a run of digits.
  for (size_t i = 0; i < driver.size(); ++i) {
    // Starts only at the first digit of a run, so a run without a dot is not tried again from its
    // middle: "v12 560.94" skips 12 and gives "560.94".
    if (!IsDigit(driver[i]) || (i > 0 && IsDigit(driver[i - 1]))) continue;
    size_t dot = i;
    while (dot < driver.size() && IsDigit(driver[dot])) ++dot;
    if (dot + 1 >= driver.size() || driver[dot] != '.' || !IsDigit(driver[dot + 1])) continue;
    size_t end = dot + 1;
    while (end < driver.size() && IsDigit(driver[end])) ++end;
    // Ends before a second dot: "535.104.05" gives "535.104".
    return std::string(driver.substr(i, end - i));
  }
  return "";
}

GpuInfo DescribeAdapter(std::string_view device, std::string_view description, uint32_t vendor,
                        uint32_t device_id, uint64_t largest_device_local_heap) {
  GpuInfo info;
  info.name = std::string(device);
  info.driver = std::string(description);
  if (vendor == kNvidiaVendor) info.driver_nv = NvidiaDriverNumber(description);
  info.vendor = vendor;
  info.device = device_id;
  info.large_memory = largest_device_local_heap > kLargeMemoryBytes;
  return info;
}

nlohmann::ordered_json GpuInfoJson(const std::optional<GpuInfo>& adapter, bool ray_query,
                                   uint8_t safe_mode) {
  // The default record stands in for a missing adapter, so the object has the same keys either
  // way.
  const GpuInfo none;
  const GpuInfo& info = adapter ? *adapter : none;
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  json["vendor"] = info.vendor;
  json["device"] = info.device;
  json["subsys"] = info.subsystem;
  json["name"] = info.name;
  json["driver"] = info.driver;
  json["driverNv"] = info.driver_nv;
  json["featureLevel"] = info.feature_level;
  // Without an adapter this is false whatever the argument says.
  json["rayQuery"] = adapter.has_value() && ray_query;
  json["safeMode"] = safe_mode;
  return json;
}

}  // namespace zantrel_host
