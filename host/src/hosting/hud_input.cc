/*
 * Stateless helpers that turn window-side values into what the page layer hands to the browser,
 * its log or its event queue. Points are tested against rectangles or narrowed to integers,
 * modifier bits are remapped, and addresses are cut short for display. The failure text passes its
 * two strings through Tidy and then JsonString, so double quotes are already apostrophes when
 * escaping starts.
 */
#include "host/src/hosting/hud_input.h"

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "host/src/hosting/unicode_text.h"
#include "platform/browser/web_view.h"
#include "platform/window/event.h"

namespace zantrel_host {
namespace {

std::string Tidy(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '\\') c = '/';
    if (c == '"') c = '\'';
  }
  return out;
}

std::string JsonString(const std::string& text) {
  // The replace handler matters: with the default one, dump throws on bytes that are not UTF-8.
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

int ViewKeyModifiers(uint16_t window_modifiers) {
  namespace zbr = zplatform::browser;
  namespace zw = zplatform::window;
  int out = 0;
  if (window_modifiers & zw::kModAlt) out |= zbr::kModifierAlt;
  if (window_modifiers & zw::kModCtrl) out |= zbr::kModifierCtrl;
  if (window_modifiers & zw::kModSuper) out |= zbr::kModifierMeta;
  if (window_modifiers & zw::kModShift) out |= zbr::kModifierShift;
  return out;
}

bool RectsHold(const std::vector<HudRect>& rects, double x, double y) {
  for (const HudRect& r : rects) {
    // With x 10 and w 100, the point 110 fails 110 < 110, so two rectangles sharing an edge do not
    // both claim it.
    if (x >= r.x && y >= r.y && x < r.x + r.w && y < r.y + r.h) return true;
  }
  return false;
}

int32_t MouseCoordinate(double value) {
  // NaN fails both comparisons below and would reach the cast, which is undefined for it.
  if (std::isnan(value)) return 0;
  constexpr double kLow = std::numeric_limits<int32_t>::min();
  constexpr double kHigh = std::numeric_limits<int32_t>::max();
  if (value <= kLow) return std::numeric_limits<int32_t>::min();
  if (value >= kHigh) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(value);  // truncates toward zero
}

std::string ShownAddress(std::string_view address) {
  // Without a "?" or "#", find_first_of gives npos and substr keeps the whole address.
  return FirstCharacters(address.substr(0, address.find_first_of("?#")), 120);
}

std::string ProcessFailedText(int kind, int reason, int exit_code, std::string_view description,
                              std::string_view module) {
  return R"({"type":"process-failed","kind":)" + std::to_string(kind) +
         ",\"reason\":" + std::to_string(reason) + ",\"exit\":" + std::to_string(exit_code) +
         ",\"desc\":" + JsonString(Tidy(description)) + ",\"module\":" + JsonString(Tidy(module)) +
         "}";
}

bool BrowserReloadKey(std::string_view code, bool ctrl) {
  return code == "F5" || (ctrl && code == "KeyR");
}

}  // namespace zantrel_host
