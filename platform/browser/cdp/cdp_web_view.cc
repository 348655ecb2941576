#include "platform/browser/cdp/cdp_web_view.h"

#include "platform/browser/cdp/layer_events.h"
#include "platform/browser/cdp/origin.h"

#include <algorithm>
#include <functional>
#include <string_view>

#include "base/base64.h"
#include "platform/browser/messages.h"
#include "platform/browser/png_frame.h"
#include "platform/browser/shared/ws_handshake.h"
#include "platform/browser/virtual_host.h"
#include "platform/browser/webview_shim_js_gen.h"
#include "platform/thread/thread_name.h"

namespace zplatform::browser {
namespace {

constexpr std::string_view kFrameReady = "zantrel.frameReady";
constexpr std::string_view kFramesSettled = "zantrel.framesSettled";
// Long enough that a page animating at any frame rate keeps it from passing.
constexpr auto kSettlePeriod = std::chrono::milliseconds(200);

std::string Replace(std::string text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

std::string LowerHost(std::string_view url) {
  const size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return {};
  std::string_view rest = url.substr(scheme + 3);
  std::string host(rest.substr(0, rest.find_first_of("/?#")));
  for (auto& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return host;
}

const char* ButtonName(MouseButton button) {
  switch (button) {
    case MouseButton::kNone: return "none";
    case MouseButton::kLeft: return "left";
    case MouseButton::kMiddle: return "middle";
    case MouseButton::kRight: return "right";
  }
  return "none";
}

const char* MouseTypeName(MouseAction action) {
  switch (action) {
    case MouseAction::kMove: return "mouseMoved";
    case MouseAction::kDown: return "mousePressed";
    case MouseAction::kUp: return "mouseReleased";
    case MouseAction::kWheel: return "mouseWheel";
  }
  return "mouseMoved";
}

}  // namespace

CdpWebView::CdpWebView(Browser& browser, std::string target_id, ViewOptions options)
    : browser_(browser), target_id_(std::move(target_id)), options_(options) {
  browser_.Register(target_id_, this);
  server_ = std::jthread([this](std::stop_token stop) { ServeLoop(stop); });
  decoder_ = std::jthread([this](std::stop_token stop) { DecodeLoop(stop); });
}

CdpWebView::~CdpWebView() {
  DropTransport();
  *alive_ = false;
  Close();
  server_.request_stop();
  decoder_.request_stop();
}

void CdpWebView::OnAttached(const std::string& session_id) { session_ = session_id; }

zb::Status CdpWebView::Initialise(const Pump* pump) {
  zb::Error why;
  if (!browser_.WaitUntil([&] { return !session_.empty(); }, pump, &why)) return why;
  std::string shim = Replace(std::string(js::kWebviewShimJs), "__ZW_BINDING__", browser_.binding_name());
  shim = Replace(std::move(shim), "__ZW_TITLE__", browser_.title_binding_name());
  shim = Replace(std::move(shim), "__ZW_DELIVER__", browser_.deliver_name());
  shim = Replace(std::move(shim), "__ZW_SHARED__", browser_.deliver_name() + "Shared");
  for (const char* domain : {"Page.enable", "Runtime.enable", "Network.enable"}) {
    TRY(browser_.Call(domain, Json::object(), session_, pump));
  }
  TRY(browser_.Call("Page.setLifecycleEventsEnabled", {{"enabled", true}}, session_, pump));
  // The page counts as focused for good; what the host gives and takes is told to the document
  // by `SetFocus` alone. Turning the emulation on and off with it let the browser fire a "focus"
  // of its own beside the host's, or not, as its timing fell.
  TRY(browser_.Call("Emulation.setFocusEmulationEnabled", {{"enabled", true}}, session_, pump));
  TRY(browser_.Call("Runtime.addBinding", {{"name", browser_.binding_name()}}, session_, pump));
  TRY(browser_.Call("Runtime.addBinding", {{"name", browser_.title_binding_name()}}, session_, pump));
  TRY(browser_.Call("Page.addScriptToEvaluateOnNewDocument", {{"source", shim}}, session_, pump));
  TRY(EnableInterception(pump));
  if (options_.shared_buffer) {
    // The page's workers attach paused to this session: the transport worker gets its address
    // before its script runs.
    TRY(browser_.Call("Target.setAutoAttach",
                      {{"autoAttach", true}, {"waitForDebuggerOnStart", true}, {"flatten", true}},
                      session_, pump));
  }
  TRY(browser_.Call("Runtime.runIfWaitingForDebugger", Json::object(), session_, pump));
  browser_.WatchSession(target_id_, session_);
  return zb::Ok();
}

void CdpWebView::SetEvents(ViewEvents events) {
  events_ = std::move(events);
  const bool wanted = static_cast<bool>(events_.frame);
  if (wanted && !frames_wanted_ && visible_) StartFrames();
  if (!wanted && frames_wanted_ && visible_) StopFrames();
  frames_wanted_ = wanted;
}

void CdpWebView::Send(std::string_view method, Json params) {
  if (closed_ || session_.empty()) return;
  browser_.Send(method, std::move(params), session_);
}

zb::Status CdpWebView::AddScriptOnDocumentCreated(std::string_view script, const Pump* pump) {
  TRY(browser_.Call("Page.addScriptToEvaluateOnNewDocument", {{"source", std::string(script)}},
                    session_, pump));
  return zb::Ok();
}

zb::Status CdpWebView::EnableInterception(const Pump* pump) {
  // One call carries every pattern: a later Fetch.enable replaces the earlier one's.
  Json patterns = Json::array();
  patterns.push_back({{"urlPattern", "*"}, {"resourceType", "Document"}, {"requestStage", "Request"}});
  for (const auto& [host, folder] : virtual_hosts_) {
    patterns.push_back({{"urlPattern", "https://" + host + "/*"}, {"requestStage", "Request"}});
  }
  if (!transport_script_url_.empty()) {
    patterns.push_back({{"urlPattern", transport_script_url_}, {"requestStage", "Request"}});
  }
  if (options_.shared_buffer) {
    // Remote documents and workers are re-served with the isolation headers: adding headers
    // while continuing the response does not isolate the document.
    for (const char* type : {"Document", "Script", "Other"}) {
      patterns.push_back({{"urlPattern", "*"}, {"resourceType", type}, {"requestStage", "Response"}});
    }
  }
  TRY(browser_.Call("Fetch.enable", {{"patterns", patterns}}, session_, pump));
  return zb::Ok();
}

zb::Status CdpWebView::SetVirtualHostMapping(std::string_view host, std::string_view folder,
                                             const Pump* pump) {
  std::string lower(host);
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  virtual_hosts_[lower] = std::string(folder);
  return EnableInterception(pump);
}

std::optional<std::string> CdpWebView::FolderFor(std::string_view url) const {
  if (!url.starts_with("https://")) return std::nullopt;
  auto it = virtual_hosts_.find(LowerHost(url));
  if (it == virtual_hosts_.end()) return std::nullopt;
  return it->second;
}

void CdpWebView::Navigate(std::string_view uri) {
  const std::string url(uri);
  // Addresses the browser does not pause for: a data: navigation raises its start here.
  if (url.starts_with("data:")) {
    bool cancel = false;
    StartNavigation("", url, &cancel);
    if (cancel) {
      navigation_->failed = true;
      navigation_->status = WebErrorStatus::kOperationCanceled;
      CompleteNavigation();
      return;
    }
  }
  Send("Page.navigate", {{"url", url}});
}

void CdpWebView::NavigateToString(std::string_view html) {
  Navigate("data:text/html;charset=utf-8;base64," + zb::Base64Encode(html));
}

void CdpWebView::Reload() { Send("Page.reload", Json::object()); }

bool CdpWebView::PostJson(std::string_view json, std::optional<DocumentId> document) {
  if (closed_ || !Json::accept(json)) return false;
  const auto context = document ? document : main_context_;
  if (!context || context != main_context_) return false;
  // Behind the buffer's traffic while a transport is attached: a reply never overtakes its bytes.
  if (attached_region_ && attached_region_->attached()) return attached_region_->PostText(json);
  // The text reaches the page as a string literal that the shim parses: never as code.
  const std::string literal = Json(std::string(json)).dump(-1, ' ', true, Json::error_handler_t::replace);
  Send("Runtime.evaluate", {{"expression", browser_.deliver_name() + "(" + literal + ")"},
                            {"contextId", *context}});
  return true;
}

void CdpWebView::SetBounds(uint32_t width, uint32_t height, double scale) {
  Send("Emulation.setDeviceMetricsOverride",
       {{"width", width}, {"height", height}, {"deviceScaleFactor", scale}, {"mobile", false}});
}

void CdpWebView::SetBackground(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  Send("Emulation.setDefaultBackgroundColorOverride",
       {{"color", {{"r", r}, {"g", g}, {"b", b}, {"a", a / 255.0}}}});
}

void CdpWebView::StartFrames() {
  Send("Page.startScreencast", {{"format", "png"}, {"everyNthFrame", 1}});
  // Now and then, on a loaded machine, a screencast started right after one stopped sends
  // nothing at all: until a frame comes, the decoder starts it again.
  {
    std::lock_guard lock(frame_mu_);
    frame_owed_ = true;
  }
  frame_cv_.notify_all();
}

void CdpWebView::StopFrames() {
  Send("Page.stopScreencast", Json::object());
  std::lock_guard lock(frame_mu_);
  frame_owed_ = false;
  settle_pending_ = false;
  // Whoever stopped the frames may have dropped the last picture: the next one is handed on.
  picture_forgotten_ = true;
}

void CdpWebView::SetVisible(bool visible) {
  // Headless, hiding only stops frames and input.
  if (visible == visible_) return;
  visible_ = visible;
  if (!frames_wanted_) return;
  if (visible) {
    StartFrames();
  } else {
    StopFrames();
  }
}

void CdpWebView::SetFocus(bool focused) {
  if (!main_context_) return;
  // The document hears of changes only: focus given again to a document that has it fires no
  // second "focus", as a window that never lost the focus fires none.
  if (focus_told_ && focus_told_->first == *main_context_ && focus_told_->second == focused) return;
  focus_told_ = std::make_pair(*main_context_, focused);
  // A headless page never loses its window's focus: the document is told instead. Going out
  // blurs what holds the focus, makes document.hasFocus() answer false and fires "blur"; coming
  // back undoes that and fires "focus".
  Send("Runtime.evaluate",
       {{"expression",
         focused ? "delete document.hasFocus; window.dispatchEvent(new FocusEvent('focus'));"
                 : "document.activeElement && document.activeElement.blur(); "
                   "document.hasFocus = () => false; "
                   "window.dispatchEvent(new FocusEvent('blur'));"},
        {"contextId", *main_context_}});
}

void CdpWebView::SendMouse(const MouseInput& input) {
  if (!visible_) return;
  Json params = {{"type", MouseTypeName(input.action)}, {"x", input.x}, {"y", input.y},
                 {"button", ButtonName(input.button)}, {"clickCount", input.click_count}};
  if (input.action == MouseAction::kWheel) {
    params["deltaX"] = input.delta_x;
    params["deltaY"] = input.delta_y;
  }
  Send("Input.dispatchMouseEvent", std::move(params));
}

void CdpWebView::SendKey(const KeyInput& input) {
  if (!visible_) return;
  // Without the code a key edits nothing (Backspace); without text a press types nothing.
  Json params = {{"type", input.down ? (input.text.empty() ? "rawKeyDown" : "keyDown") : "keyUp"},
                 {"windowsVirtualKeyCode", input.windows_virtual_key_code},
                 {"nativeVirtualKeyCode", input.windows_virtual_key_code},
                 {"key", input.key},
                 {"code", input.code},
                 {"modifiers", input.modifiers},
                 {"autoRepeat", input.repeat}};
  if (input.down && !input.text.empty()) {
    params["text"] = input.text;
    params["unmodifiedText"] = input.text;
  }
  Send("Input.dispatchKeyEvent", std::move(params));
}

zb::Result<std::string> CdpWebView::CallProtocol(std::string_view method,
                                                 std::string_view params_json, const Pump* pump) {
  Json params = params_json.empty() ? Json::object() : Json::parse(params_json, nullptr, false);
  if (params.is_discarded()) {
    return zb::MakeError(zb::ErrorKind::kInvalidInput, msg::ProtocolError(method, "bad params"));
  }
  TRY_ASSIGN(Json result, browser_.Call(method, std::move(params), session_, pump));
  return result.dump();
}

void CdpWebView::Close() {
  if (closed_) return;
  closed_ = true;
  if (!browser_.gone()) browser_.Send("Target.closeTarget", {{"targetId", target_id_}}, "");
  browser_.Unregister(target_id_);
}

void CdpWebView::RefreshTitle() {
  browser_.CallAsync("Target.getTargetInfo", {{"targetId", target_id_}}, "",
                     [this, alive = alive_](const Json& reply) {
                       if (!*alive || !reply.contains("result")) return;
                       OnTargetInfo(reply["result"].value("targetInfo", Json::object()));
                     });
}

void CdpWebView::OnTargetInfo(const Json& target_info) {
  // A document without a title shows its address; one with a title tells the shim's binding.
  SetTitle(target_info.value("title", ""));
}

void CdpWebView::SetTitle(const std::string& title) {
  if (title == title_) return;
  title_ = title;
  if (events_.title_changed) events_.title_changed(title_);
}

void CdpWebView::OnFailure(const ProcessFailure& failure) {
  if (failure.kind != FailureKind::kRenderUnresponsive) main_context_.reset();
  if (events_.process_failed) events_.process_failed(failure);
}

void CdpWebView::SetSource(const std::string& url) {
  if (url == source_) return;
  source_ = url;
  if (events_.source_changed) events_.source_changed(source_);
}

void CdpWebView::StartNavigation(const std::string& network_id, const std::string& uri,
                                 bool* cancel) {
  const bool redirect = navigation_ && !navigation_->completed && !network_id.empty() &&
                        navigation_->network_id == network_id;
  if (!redirect) {
    // A new navigation replaces one still running; that one ends as cancelled.
    if (navigation_ && !navigation_->completed) {
      navigation_->failed = true;
      navigation_->status = WebErrorStatus::kOperationCanceled;
      CompleteNavigation();
    }
    navigation_ = Navigation{};
    navigation_->id = next_navigation_id_++;
    navigation_->network_id = network_id;
  }
  NavigationStarting args{navigation_->id, uri, redirect, false};
  if (events_.navigation_starting) events_.navigation_starting(args);
  *cancel = args.cancel;
}

void CdpWebView::NewNavigation() {
  navigation_ = Navigation{};
  navigation_->id = next_navigation_id_++;
}

void CdpWebView::CompleteNavigation() {
  if (!navigation_ || navigation_->completed) return;
  navigation_->completed = true;
  NavigationCompleted done;
  done.navigation_id = navigation_->id;
  done.http_status = navigation_->http_status;
  done.error_name = navigation_->error_name;
  done.status = navigation_->failed ? navigation_->status : WebErrorStatus::kNone;
  // A main document answered 4xx or 5xx counts as failed, as the page host counts it.
  done.success = !navigation_->failed && navigation_->http_status < 400;
  if (events_.navigation_completed) events_.navigation_completed(done);
}

void CdpWebView::OnRequestPaused(const Json& params) {
  if (params.contains("responseStatusCode") || params.contains("responseErrorReason")) {
    OnResponsePaused(params);
    return;
  }
  const std::string request_id = params.value("requestId", "");
  const Json& request = params["request"];
  const std::string url = request.value("url", "");
  const bool main_document =
      params.value("resourceType", "") == "Document" && params.value("frameId", "") == target_id_;
  if (main_document) {
    bool cancel = false;
    StartNavigation(params.value("networkId", ""), url, &cancel);
    if (cancel) {
      Send("Fetch.failRequest", {{"requestId", request_id}, {"errorReason", "Aborted"}});
      navigation_->failed = true;
      navigation_->status = WebErrorStatus::kOperationCanceled;
      navigation_->error_name = "net::ERR_ABORTED";
      CompleteNavigation();
      return;
    }
  }
  if (!transport_script_url_.empty() && url == transport_script_url_) {
    Json headers = Json::array({{{"name", "Content-Type"}, {"value", "text/javascript"}},
                                {{"name", "Cache-Control"}, {"value", "no-store"}},
                                {{"name", "Cross-Origin-Embedder-Policy"}, {"value", "credentialless"}},
                                {{"name", "Cross-Origin-Resource-Policy"}, {"value", "same-origin"}}});
    Send("Fetch.fulfillRequest", {{"requestId", request_id},
                                  {"responseCode", 200},
                                  {"responseHeaders", headers},
                                  {"body", zb::Base64Encode(js::kTransportWorkerJs)}});
    return;
  }
  if (auto folder = FolderFor(url)) {
    ServeLater(request_id, *folder, url);
    return;
  }
  Send("Fetch.continueRequest", {{"requestId", request_id}});
}

void CdpWebView::OnResponsePaused(const Json& params) {
  const std::string request_id = params.value("requestId", "");
  const Json& request = params["request"];
  const std::string url = request.value("url", "");
  const int status = params.value("responseStatusCode", 0);
  const bool main_document =
      params.value("resourceType", "") == "Document" && params.value("frameId", "") == target_id_;
  // The page's origin: the document's own for the main frame, else the committed document's.
  const std::string page_origin = OriginOf(main_document ? url : source_);
  std::string dest;
  if (const auto headers = request.find("headers"); headers != request.end() && headers->is_object()) {
    for (const auto& [name, value] : headers->items()) {
      if (LowerAscii(name) == "sec-fetch-dest" && value.is_string()) dest = LowerAscii(value.get<std::string>());
    }
  }
  const std::string type = params.value("resourceType", "");
  // The paused request often lacks the Sec-Fetch headers: a worker's script then shows as type
  // Other, told apart from the rest of Other by its script type.
  bool script = false;
  if (const auto given = params.find("responseHeaders"); given != params.end() && given->is_array()) {
    for (const Json& h : *given) {
      if (LowerAscii(h.value("name", "")) != "content-type") continue;
      const std::string value = LowerAscii(h.value("value", ""));
      script = value.find("javascript") != std::string::npos || value.find("ecmascript") != std::string::npos;
    }
  }
  const bool makes_context = dest.empty() ? (type == "Document" || (type == "Other" && script))
                                          : (dest == "document" || dest == "iframe" || dest == "worker" ||
                                             dest == "sharedworker");
  if (!options_.shared_buffer || params.contains("responseErrorReason") || (status >= 300 && status < 400) ||
      !makes_context || page_origin.empty() || OriginOf(url) != page_origin) {
    Send("Fetch.continueRequest", {{"requestId", request_id}});
    return;
  }
  Json headers = Json::array();
  if (const auto given = params.find("responseHeaders"); given != params.end() && given->is_array()) {
    for (const Json& h : *given) {
      const std::string name = LowerAscii(h.value("name", ""));
      // The body comes decoded, and its length is the fulfilment's.
      if (name == "content-encoding" || name == "content-length" ||
          name == "cross-origin-opener-policy" || name == "cross-origin-embedder-policy") {
        continue;
      }
      headers.push_back(h);
    }
  }
  headers.push_back({{"name", "Cross-Origin-Opener-Policy"}, {"value", "same-origin"}});
  headers.push_back({{"name", "Cross-Origin-Embedder-Policy"}, {"value", "credentialless"}});
  browser_.CallAsync("Fetch.getResponseBody", {{"requestId", request_id}}, session_,
                     [this, alive = alive_, request_id, status, headers](const Json& reply) {
                       if (!*alive) return;
                       const auto result = reply.find("result");
                       if (result == reply.end()) {
                         Send("Fetch.continueRequest", {{"requestId", request_id}});
                         return;
                       }
                       std::string body = result->value("body", "");
                       if (!result->value("base64Encoded", false)) body = zb::Base64Encode(body);
                       Send("Fetch.fulfillRequest", {{"requestId", request_id},
                                                     {"responseCode", status},
                                                     {"responseHeaders", headers},
                                                     {"body", body}});
                     });
}

void CdpWebView::ServeLater(const std::string& request_id, const std::string& folder,
                            const std::string& url) {
  {
    std::lock_guard lock(serve_mu_);
    serve_jobs_.push_back(ServeJob{request_id, folder, url});
  }
  serve_cv_.notify_all();
}

void CdpWebView::ServeLoop(std::stop_token stop) {
  SetCurrentThreadName("zt-vhost");
  while (true) {
    ServeJob job;
    {
      std::unique_lock lock(serve_mu_);
      if (!serve_cv_.wait(lock, stop, [&] { return !serve_jobs_.empty(); })) return;
      job = std::move(serve_jobs_.front());
      serve_jobs_.pop_front();
    }
    const ServedFile file = ServeFromFolder(job.folder, job.url);
    Json headers = Json::array();
    headers.push_back({{"name", "Content-Type"}, {"value", file.content_type}});
    headers.push_back({{"name", "Cache-Control"}, {"value", "no-cache"}});
    if (options_.shared_buffer) {
      headers.push_back({{"name", "Cross-Origin-Opener-Policy"}, {"value", "same-origin"}});
      headers.push_back({{"name", "Cross-Origin-Embedder-Policy"}, {"value", "credentialless"}});
      headers.push_back({{"name", "Cross-Origin-Resource-Policy"}, {"value", "same-origin"}});
    }
    // Send is safe from any thread; the reply is not waited for.
    browser_.Send("Fetch.fulfillRequest",
                  {{"requestId", job.request_id},
                   {"responseCode", file.status},
                   {"responseHeaders", headers},
                   {"body", zb::Base64Encode(file.body)}},
                  session_);
  }
}

void CdpWebView::DecodeLoop(std::stop_token stop) {
  SetCurrentThreadName("zt-png-decode");
  // The last picture handed on, by its pixels' hash: the same page sent again is no change.
  std::optional<size_t> last_picture;
  while (true) {
    std::string data;
    {
      std::unique_lock lock(frame_mu_);
      const auto has_job = [&] { return !png_jobs_.empty(); };
      if (!frame_cv_.wait(lock, stop, [&] { return has_job() || settle_pending_ || frame_owed_; })) {
        return;
      }
      if (!has_job()) {
        const auto period = frame_owed_ ? owed_wait_ : kSettlePeriod;
        if (!frame_cv_.wait_for(lock, stop, period, has_job)) {
          if (stop.stop_requested()) return;
          // Quiet for the period, or a screencast that started sent nothing: start it again.
          if (frame_owed_) owed_wait_ = std::min(owed_wait_ * 2, kLongestOwedWait);
          settle_pending_ = false;
          lock.unlock();
          browser_.Post({{"method", kFramesSettled}, {"sessionId", session_}});
          continue;
        }
      }
      // Only the newest frame matters.
      data = std::move(png_jobs_.back());
      png_jobs_.clear();
      if (std::exchange(picture_forgotten_, false)) last_picture.reset();
    }
    const auto bytes = zb::Base64Decode(data);
    if (!bytes) continue;
    auto frame = DecodePremultiplied(*bytes);
    if (!frame.ok()) continue;
    const size_t picture = std::hash<std::string_view>()(std::string_view(
        reinterpret_cast<const char*>(frame->rgba.data()), frame->rgba.size())) ^
        (static_cast<size_t>(frame->width) << 32 | frame->height);
    const bool changed = picture != last_picture;
    {
      std::lock_guard lock(frame_mu_);
      // A change may be followed by a paint the screencast drops; the same page again ends it.
      settle_pending_ = changed;
      if (changed) decoded_ = std::move(frame).value();
    }
    if (!changed) continue;
    last_picture = picture;
    browser_.Post({{"method", kFrameReady}, {"sessionId", session_}});
  }
}

void CdpWebView::OnEvent(const std::string& method, const Json& params) {
  if (closed_) return;
  if (method == "Runtime.bindingCalled") {
    // Only the main frame's current document speaks for the page; its source is the browser's
    // committed address of that document, never anything the page says.
    if (!main_context_ || params.value("executionContextId", int64_t{-1}) != *main_context_) return;
    const std::string name = params.value("name", "");
    if (name == browser_.binding_name()) {
      if (events_.message) events_.message(WebMessage{source_, params.value("payload", "")});
    } else if (name == browser_.title_binding_name()) {
      SetTitle(params.value("payload", ""));
    }
  } else if (method == "Runtime.executionContextCreated") {
    const Json& context = params["context"];
    const Json aux = context.value("auxData", Json::object());
    if (aux.value("frameId", "") == target_id_ && aux.value("isDefault", false)) {
      main_context_ = context.value("id", int64_t{0});
    }
  } else if (method == "Runtime.executionContextDestroyed") {
    if (main_context_ && params.value("executionContextId", int64_t{-1}) == *main_context_) {
      main_context_.reset();
      DropTransport();
    }
  } else if (method == "Runtime.executionContextsCleared") {
    main_context_.reset();
    DropTransport();
  } else if (method == "Page.frameNavigated") {
    const Json& frame = params["frame"];
    if (frame.contains("parentId") || frame.value("id", "") != target_id_) return;
    const std::string url = frame.value("url", "") + frame.value("urlFragment", "");
    SetSource(url);
    // A page restored from the back-forward cache loads nothing: no request, no load event.
    if (params.value("type", "") == "BackForwardCacheRestore") {
      bool ignored = false;
      StartNavigation("", url, &ignored);
      CompleteNavigation();
      RefreshTitle();
    }
  } else if (method == "Page.navigatedWithinDocument") {
    if (params.value("frameId", "") == target_id_) SetSource(params.value("url", ""));
  } else if (method == "Fetch.requestPaused") {
    OnRequestPaused(params);
  } else if (method == "Network.requestWillBeSent") {
    if (params.value("type", "") == "Document" && params.value("frameId", "") == target_id_) {
      document_requests_.insert(params.value("requestId", ""));
      // Addresses the browser never pauses for (about:blank, blob:) are only reported; the
      // others start their navigation when paused, or in Navigate (data:).
      const std::string url = params["request"].value("url", "");
      if ((url.starts_with("about:") || url.starts_with("blob:")) &&
          (!navigation_ || navigation_->completed)) {
        NewNavigation();
      }
    }
  } else if (method == "Network.responseReceived") {
    if (document_requests_.count(params.value("requestId", "")) && navigation_) {
      navigation_->http_status = params["response"].value("status", 0);
    }
  } else if (method == "Network.loadingFailed") {
    const std::string request = params.value("requestId", "");
    if (!document_requests_.count(request) || !navigation_) return;
    navigation_->failed = true;
    navigation_->error_name = params.value("errorText", "");
    navigation_->status = params.value("canceled", false) ? WebErrorStatus::kOperationCanceled
                                                          : WebErrorStatus::kNone;
    if (navigation_->error_name == "net::ERR_ABORTED") {
      navigation_->status = WebErrorStatus::kOperationCanceled;
    }
    CompleteNavigation();
  } else if (method == "Page.lifecycleEvent") {
    if (params.value("frameId", "") != target_id_) return;
    const std::string name = params.value("name", "");
    // The target's title follows the document's <title> without an event of its own once the
    // document has committed: ask for it when the document is parsed and loaded.
    if (name == "DOMContentLoaded" || name == "load") RefreshTitle();
    if (name != "load") return;
    // A load with no navigation running is one the browser never paused for (about:blank).
    if (!navigation_ || navigation_->completed) NewNavigation();
    CompleteNavigation();
  } else if (method == "Page.frameStoppedLoading") {
    if (params.value("frameId", "") == target_id_ && navigation_ && !navigation_->completed &&
        navigation_->failed) {
      CompleteNavigation();
    }
  } else if (method == "Page.windowOpen") {
    if (events_.new_window) {
      events_.new_window(NewWindowRequest{params.value("url", ""), params.value("userGesture", false)});
    }
  } else if (method == "Page.screencastFrame") {
    Send("Page.screencastFrameAck", {{"sessionId", params.value("sessionId", 0)}});
    if (!visible_) return;
    {
      std::lock_guard lock(frame_mu_);
      png_jobs_.push_back(params.value("data", ""));
      frame_owed_ = false;
      owed_wait_ = kFirstOwedWait;
    }
    frame_cv_.notify_all();
  } else if (method == kFramesSettled) {
    if (!frames_wanted_ || !visible_) return;
    // A screencast that starts sends the page as it is now.
    Send("Page.stopScreencast", Json::object());
    StartFrames();
  } else if (method == "Target.attachedToTarget") {
    const std::string worker_session = params.value("sessionId", "");
    const Json info = params.value("targetInfo", Json::object());
    if (info.value("type", "") == "worker" && !transport_script_url_.empty() &&
        info.value("url", "") == transport_script_url_ && !transport_config_.is_null()) {
      OnTransportWorker(worker_session);
      return;
    }
    browser_.Send("Runtime.runIfWaitingForDebugger", Json::object(), worker_session);
  } else if (method == kRegionMessage) {
    const std::chrono::steady_clock::time_point arrival{
        std::chrono::nanoseconds(params.value("arrival", int64_t{0}))};
    if (events_.message) events_.message(WebMessage{source_, params.value("text", ""), arrival});
  } else if (method == kRegionLine) {
    Log(params.value("line", ""));
  } else if (method == kSocketOpen) {
    OnSocketOpen(params.value("generation", uint64_t{0}));
  } else if (method == kSocketDeadline) {
    OnSocketDeadline(params.value("generation", uint64_t{0}));
  } else if (method == kFrameReady) {
    std::optional<Frame> frame;
    {
      std::lock_guard lock(frame_mu_);
      frame = std::exchange(decoded_, std::nullopt);
    }
    // A frame decoded before the view was hidden is not shown either.
    if (frame && events_.frame && visible_) events_.frame(*frame);
  } else if (method == "Inspector.targetCrashed") {
    // Target.targetCrashed carries the status and exit code; this one is its echo.
  }
}

}  // namespace zplatform::browser
