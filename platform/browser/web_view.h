// The seam of one web view: what the page view, the HUD and the launcher ask of a hosted page.
// The real kind drives a page target of the browser (cdp/); the fake kind (fake/) serves callers'
// tests. Events arrive through the handlers on the owner's thread, from Browser::Dispatch.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/shared_region/shared_region.h"

namespace zplatform::browser {

// Runs the caller's window events once, blocking until input or a wake from the browser's
// reader; false ends the wait it serves (the caller's loop was asked to quit).
using Pump = std::function<bool()>;

// Web error status of a navigation: 14 for one that was cancelled, 0 for anything else (the
// net error name is kept beside it for logs).
enum class WebErrorStatus : int {
  kNone = 0,
  kOperationCanceled = 14,
};

// What ended a process of the browser.
enum class FailureKind : int {
  kBrowserExited = 0,      // the browser itself ended (pipe closed)
  kRenderExited = 1,       // the page's renderer ended
  kRenderUnresponsive = 2, // the page stopped answering
};

enum class FailureReason : int {
  kUnexpected = 0,
  kUnresponsive = 1,
  kTerminated = 2,
  kCrashed = 3,
  kOutOfMemory = 5,
};

struct ProcessFailure {
  FailureKind kind = FailureKind::kBrowserExited;
  FailureReason reason = FailureReason::kUnexpected;
  int exit_code = 0;
  std::string description;
};

struct NavigationStarting {
  uint64_t navigation_id = 0;
  std::string uri;
  bool is_redirect = false;
  bool cancel = false;  // set by the handler to deny the navigation
};

struct NavigationCompleted {
  uint64_t navigation_id = 0;
  bool success = false;
  WebErrorStatus status = WebErrorStatus::kNone;
  int http_status = 0;
  std::string error_name;  // the browser's net error name, for logs
};

struct NewWindowRequest {
  std::string uri;
  bool user_gesture = false;
};

// A page message: `source` is the committed address of the document that sent it; `arrival` is
// when the layer received it (left at the epoch where the layer did not take the time).
struct WebMessage {
  std::string source;
  std::string json;
  std::chrono::steady_clock::time_point arrival{};
};

// A composited frame: premultiplied RGBA, rows packed.
struct Frame {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgba;
};

struct ViewEvents {
  std::function<void(const WebMessage&)> message;
  std::function<void(NavigationStarting&)> navigation_starting;
  std::function<void(const NavigationCompleted&)> navigation_completed;
  std::function<void(const NewWindowRequest&)> new_window;
  std::function<void(const std::string& source)> source_changed;
  std::function<void(const std::string& title)> title_changed;
  std::function<void(const ProcessFailure&)> process_failed;
  std::function<void(const Frame&)> frame;
  // A line for the host's log (the shared buffer's transport: its fallback, its failures).
  std::function<void(const std::string& line)> log;
};

enum class MouseButton { kNone, kLeft, kMiddle, kRight };
enum class MouseAction { kMove, kDown, kUp, kWheel };

struct MouseInput {
  MouseAction action = MouseAction::kMove;
  MouseButton button = MouseButton::kNone;
  double x = 0, y = 0;  // CSS pixels
  int click_count = 1;
  double delta_x = 0, delta_y = 0;
};

// The modifier bits of a key event, as the browser numbers them.
enum KeyModifier : int { kModifierAlt = 1, kModifierCtrl = 2, kModifierMeta = 4, kModifierShift = 8 };

struct KeyInput {
  bool down = true;
  int windows_virtual_key_code = 0;
  std::string key;   // "Backspace", "a"
  std::string code;  // "Backspace", "KeyA"
  std::string text;  // what a press types; empty for keys that type nothing
  bool repeat = false;
  int modifiers = 0;  // KeyModifier bits held with the key
};

// How a view is made. A view made for a shared buffer serves its pages cross-origin isolated, so
// they may allocate a SharedArrayBuffer.
struct ViewOptions {
  bool shared_buffer = false;
};

// A document of the view: a post names one, and fails once it is gone.
using DocumentId = int64_t;

class WebView {
 public:
  virtual ~WebView() = default;

  virtual void SetEvents(ViewEvents events) = 0;
  // Runs in every document before its own scripts, in the order added. Waits for the browser.
  [[nodiscard]] virtual zb::Status AddScriptOnDocumentCreated(std::string_view script,
                                                              const Pump* pump) = 0;
  // Serves `folder`'s files as https://<host>/.
  [[nodiscard]] virtual zb::Status SetVirtualHostMapping(std::string_view host,
                                                         std::string_view folder,
                                                         const Pump* pump) = 0;
  virtual void Navigate(std::string_view uri) = 0;
  virtual void NavigateToString(std::string_view html) = 0;
  virtual void Reload() = 0;
  // The main frame's committed address.
  virtual std::string Source() const = 0;
  virtual std::string Title() const = 0;
  // The document that page messages currently come from; none before the first.
  virtual std::optional<DocumentId> CurrentDocument() const = 0;
  // Posts a JSON text to the document (the current one when none is named). False for a text
  // that is not JSON or a document that is gone.
  virtual bool PostJson(std::string_view json, std::optional<DocumentId> document) = 0;
  // Size in CSS pixels and the device scale factor.
  virtual void SetBounds(uint32_t width, uint32_t height, double scale) = 0;
  virtual void SetBackground(uint8_t r, uint8_t g, uint8_t b, uint8_t a) = 0;
  // Hidden, the view sends no frames and takes no input.
  virtual void SetVisible(bool visible) = 0;
  virtual void SetFocus(bool focused) = 0;
  virtual void SendMouse(const MouseInput& input) = 0;
  virtual void SendKey(const KeyInput& input) = 0;
  // ---- shared regions (views made for a shared buffer; other views fail these calls)
  // A region the view can share with its documents.
  [[nodiscard]] virtual zb::Result<std::shared_ptr<shared_region::SharedRegion>> CreateSharedRegion(
      uint64_t bytes) = 0;
  // Hands a region this view made to the current document, with `json` as its additional data;
  // `rules` bound what the page may change. The first post to a document connects the region to
  // it; a later post to the same document is only announced. Waits for the page's answer: an
  // allocation the page refuses is the error.
  [[nodiscard]] virtual zb::Status PostSharedRegion(shared_region::SharedRegion& region,
                                                    const shared_region::RegionRules& rules,
                                                    std::string_view json, const Pump* pump) = 0;
  // A protocol call passed through: params and result are JSON texts.
  [[nodiscard]] virtual zb::Result<std::string> CallProtocol(std::string_view method,
                                                             std::string_view params_json,
                                                             const Pump* pump) = 0;
  virtual void Close() = 0;
};

}  // namespace zplatform::browser
