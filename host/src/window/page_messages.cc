/*
 * Turns queued JSON texts into changes on the App. DrainLayerQueues parses each text and passes
 * host events to HostEvent and page messages to HandlePageMessage, which picks a handler by the
 * message's type. Window requests, the window-state report and Alt+Enter are only recorded in
 * app.window_modes here, while a quit or a fatal process failure goes through RequestRunEnd.
 * Malformed input falls through as null or a default, so handlers check a member's type before
 * they take a reference to it.
 */
#include "host/src/window/page_messages.h"

#include <string>
#include <vector>

#include "base/json_helpers.h"
#include "host/src/product/crash_report.h"
#include "host/src/product/product.h"
#include "host/src/window/app.h"
#include "host/src/window/message_readers.h"
#include "host/src/window/run_result.h"
#include "host/src/window/window_messages.h"
#include "host/src/window/wire_messages.h"
#include "platform/clock/clock.h"

namespace zantrel_host {

namespace {

using Json = nlohmann::ordered_json;

// A window request's size counts only inside the range the window library takes.
constexpr int64_t kMaxWindowSide = 32768;
// In product mode a renderer that fails again this soon after a reload ends the run: a page that
// keeps crashing its renderer is not reloaded forever.
constexpr int64_t kReloadGrace = 120 * zplatform::kClockFrequency;

// The kinds of a failed process that the layer reports.
constexpr int64_t kBrowserExited = 0;
constexpr int64_t kRenderExited = 1;
constexpr int64_t kRenderUnresponsive = 2;
constexpr int64_t kGpuExited = 6;

// An unsigned value above the int64 range converts to a negative number and so fails the lower
// bound: 2^64 - 1 reads as -1. Fractions such as 800.0 are refused, not rounded.
std::optional<uint32_t> WindowSide(const Json& value) {
  if (!value.is_number_integer()) return std::nullopt;
  const int64_t side = value.get<int64_t>();
  if (side < 1 || side > kMaxWindowSide) return std::nullopt;
  return static_cast<uint32_t>(side);
}

// An unknown mode drops the whole request, but a bad side drops only the size: w 1280 with h 0
// still changes the mode. A later request replaces one still stored.
void WindowRequestMessage(App& app, const Json& message) {
  const std::optional<WindowMode> mode = ParseWindowMode(TextOf(message, "mode"));
  if (!mode) return;
  WindowRequest request{*mode, std::nullopt};
  const std::optional<uint32_t> w = WindowSide(MemberOf(message, "w"));
  const std::optional<uint32_t> h = WindowSide(MemberOf(message, "h"));
  if (w && h) request.size = zplatform::window::Size{*w, *h};
  app.window_modes.window_request = request;
}

void HostOp(App& app, const Json& message) {
  const Json& op = MemberOf(message, "op");
  if (!op.is_string()) return;
  const std::string& name = op.get_ref<const std::string&>();
  if (name == "quit") {
    if (app.options.product) {
      // The placement is stored and saved before the run's end is requested.
      RememberWindowedPlacement(app);
      SaveWindowState(app);
    }
    RequestRunEnd(app, 0);
  } else if (name == "window") {
    WindowRequestMessage(app, message);
  } else if (name == "window-state") {
    app.window_modes.window_state_report = true;
  } else if (name == "frames") {
    if (app.options.product && app.product != nullptr) {
      app.product->StartOk(window_msg::kStartOkFrames);
    }
  } else if (name == "crash-ack") {
    const Json& id = MemberOf(message, "id");
    // The is_string test must come before get_ref, which throws on a value of another type.
    if (app.options.product && app.product != nullptr && id.is_string()) {
      (void)CrashAck(app.product->crash_folder(), id.get_ref<const std::string&>());
    }
  }
}

void HostEvent(App& app, const Json& event) {
  const Json& type = MemberOf(event, "type");
  if (!type.is_string()) return;
  if (type == "alt-enter") {
    app.window_modes.alt_enter_requested = true;
  } else if (type == "process-failed") {
    HandleProcessFailed(app, event);
  }
}

}  // namespace

std::optional<WindowMode> ParseWindowMode(std::string_view text) {
  if (text == "windowed") return WindowMode::kWindowed;
  if (text == "borderless") return WindowMode::kBorderless;
  if (text == "exclusive") return WindowMode::kExclusive;
  return std::nullopt;
}

void HandleProcessFailed(App& app, const Json& event) {
  const Json& kind_value = MemberOf(event, "kind");
  // A missing, negative or non-integer kind becomes -1, which matches no known kind, so nothing is
  // reported or reloaded.
  const int64_t kind = kind_value.is_number_unsigned() ? kind_value.get<int64_t>() : -1;
  const bool render =
      kind == kBrowserExited || kind == kRenderExited || kind == kRenderUnresponsive;
  if (app.options.product && (render || kind == kGpuExited)) (void)CrashReportWebview(event);
  if (!render) return;

  PageMessageState& state = app.page_messages;
  const int64_t now = zplatform::QpcNow();
  // A clock that reads earlier than the last reload cannot tell how long ago it was: the run
  // ends rather than risk a reload loop.
  const bool too_soon = state.last_reload &&
                        (now < *state.last_reload || now - *state.last_reload < kReloadGrace);
  // In product mode, a second renderer failure 119 s after a reload ends the run; at exactly 120 s
  // the page is reloaded again. Outside product mode the interval doesn't count. Kind 0 or a set
  // out_path ends the run even on the first failure.
  if (kind == kBrowserExited || app.shared->out_path || (app.options.product && too_soon)) {
    Json result = Json::object();
    result["error"] = window_msg::kProcessFailedResult;
    result["failure"] = event;
    (void)WriteOutResult(app, result);
    RequestRunEnd(app, 3);
    return;
  }
  state.last_reload = now;
  if (app.page_layer) app.page_layer->Reload();
}

void HandlePageMessage(App& app, const Json& message, int64_t arrival_qpc) {
  const Json& type = MemberOf(message, "type");
  if (type == "host") {
    HostOp(app, message);
    return;
  }
  if (type == "rects") {
    const Json& rects = MemberOf(message, "rects");
    std::vector<zb::Rect> list;
    // A value that is no array still reaches SetRects, as an empty list.
    if (rects.is_array()) list = zb::CollectRects(rects.get_ref<const Json::array_t&>());
    if (app.page_layer) app.page_layer->SetRects(std::move(list));
    return;
  }
  if (type == "focus") {
    if (app.page_layer) app.page_layer->RequestKeyboard(FlagOf(message, "on"));
    return;
  }
  if (app.wire) {
    OnWireMessage(app, message, arrival_qpc);
    return;
  }
  // A script run's overlay: the script gets the message among its input events.
  Json ui = Json::object();
  // The message is nested whole under data, so its own type can't clash with "ui"; unparsable text
  // arrives as null data.
  ui["type"] = "ui";
  ui["data"] = message;
  app.shared->events.push_back(std::move(ui));
}

void DrainLayerQueues(App& app) {
  if (!app.page_layer) return;
  // This reference is held across every handler below, so none of them may destroy the page layer
  // during a drain.
  PageLayer& layer = *app.page_layer;
  for (const std::string& text : layer.TakeHostEvents()) HostEvent(app, ParseMessage(text));
  for (const LayerMessage& message : layer.TakeMessages()) {
    HandlePageMessage(app, ParseMessage(message.json), message.arrival_qpc);
  }
}

}  // namespace zantrel_host
