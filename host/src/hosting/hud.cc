/*
 * Runs the page's browser view and stands between it and the game window. Browser events reach the
 * handlers through RunQueuedEvents or a waiting call; the handlers queue messages and failures
 * until the Take calls collect them, and turn foreign navigations away. In the other direction,
 * posts pass an origin check tied to the current document, and mouse and keys are translated into
 * the view's units. The keyboard is kept as a wanted and a current owner, which SyncFocus brings
 * together.
 */
#include "host/src/hosting/hud.h"

#include <chrono>
#include <utility>

#include "host/src/command_line/url_origin.h"
#include "host/src/hosting/link_policy.h"
#include "host/src/hosting/messages.h"
#include "host/src/hosting/webview2_environment.h"
#include "host/src/window/pump.h"
#include "host/src/window/window_events.h"
#include "platform/clock/clock.h"
#include "platform/window/event.h"

namespace zantrel_host {
namespace {

namespace zbr = zplatform::browser;

// The clock reading of a moment the layer took on its own (steady) clock; now when it gave none.
int64_t ArrivalQpc(std::chrono::steady_clock::time_point arrival) {
  // The two clocks have no common zero, so the age is measured on the steady clock and taken off
  // this reading. At a frequency of 10,000,000, an age of 2 ms (2,000,000 ns) becomes 20,000
  // ticks.
  const int64_t now = zplatform::QpcNow();
  if (arrival == std::chrono::steady_clock::time_point{}) return now;
  const auto ago = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::steady_clock::now() - arrival);
  // An arrival that is not in the past counts as now, so the result never lies after the reading.
  if (ago.count() <= 0) return now;
  return now - static_cast<int64_t>(static_cast<double>(ago.count()) *
                                    (static_cast<double>(zplatform::kClockFrequency) / 1e9));
}

struct MouseMapping {
  uint32_t kind;
  zbr::MouseAction action;
  zbr::MouseButton button;
};

constexpr MouseMapping kMouseKinds[] = {
    {mouse_kind::kMove, zbr::MouseAction::kMove, zbr::MouseButton::kNone},
    {mouse_kind::kWheel, zbr::MouseAction::kWheel, zbr::MouseButton::kNone},
    {mouse_kind::kLeftDown, zbr::MouseAction::kDown, zbr::MouseButton::kLeft},
    {mouse_kind::kLeftUp, zbr::MouseAction::kUp, zbr::MouseButton::kLeft},
    {mouse_kind::kRightDown, zbr::MouseAction::kDown, zbr::MouseButton::kRight},
    {mouse_kind::kRightUp, zbr::MouseAction::kUp, zbr::MouseButton::kRight},
    {mouse_kind::kMiddleDown, zbr::MouseAction::kDown, zbr::MouseButton::kMiddle},
    {mouse_kind::kMiddleUp, zbr::MouseAction::kUp, zbr::MouseButton::kMiddle},
};

zb::Error SetupError(std::string text) {
  return zb::MakeError(zb::ErrorKind::kUnavailable, std::move(text));
}

}  // namespace

// The allowed origin is fixed here for the layer's whole life. The scale is a divisor later on, so
// zero, negative and NaN values become 1.0.
Hud::Hud(HudArgs args) : args_(std::move(args)) {
  allowed_origin_ = PageOrigin(args_.page);
  scale_ = args_.scale > 0 ? args_.scale : 1.0;
}

// view_ is still null when New gave up before making the view, hence the test.
Hud::~Hud() {
  // The view first: its handlers refer to this object.
  if (view_) view_->SetEvents({});
  view_.reset();
  browser_.reset();
}

// The object is made first, so an early return destroys it and with it whatever was already set
// up. Its heap address also stays the same, which the handlers' captured this pointers need.
zb::Result<std::shared_ptr<Hud>> Hud::New(HudArgs args) {
  std::shared_ptr<Hud> hud(new Hud(std::move(args)));
  // args has been moved from by now; the values are read from the object's own copy.
  const HudArgs& a = hud->args_;
  EnvironmentRequest request;
  request.user_data_folder = a.user_data_folder;
  request.wake = a.wake;
  // No pump: the waits run browser events alone and leave the window's events queued.
  request.pump = nullptr;
  request.executable = a.executable;
  TRY_ASSIGN(hud->browser_, CreateWebView2Environment(request, a.env));

  auto view = hud->browser_->CreateView(nullptr, zbr::ViewOptions{.shared_buffer = a.shared_buffer});
  if (!view.ok()) return SetupError(msg::ViewFailed(view.error().Text()));
  hud->view_ = std::move(view).value();
  zbr::WebView& v = *hud->view_;
  // Needs view_ and scale_, so it can run only once the view is stored.
  hud->SetBounds(a.width, a.height);
  v.SetVisible(true);
  // Transparent where the page draws nothing, so the own swapchain under it shows through.
  v.SetBackground(0, 0, 0, 0);
  if (const auto* local = std::get_if<LocalPage>(&a.page)) {
    if (auto mapped = v.SetVirtualHostMapping(kVirtualHost, local->folder.string(), nullptr);
        !mapped.ok()) {
      return SetupError(msg::FolderMappingFailed(mapped.error().Text()));
    }
  }
  // The handlers, like the folder mapping and the script, are in place before Navigate, so they
  // cover the first document as well.
  hud->ListenToView();
  if (a.init_script) {
    if (auto added = v.AddScriptOnDocumentCreated(*a.init_script, nullptr); !added.ok()) {
      return SetupError(msg::InitScriptFailed(added.error().Text()));
    }
  }
  v.Navigate(PageUrl(a.page));
  return hud;
}

void Hud::ListenToView() {
  view_->SetEvents({
      .message = [this](const zbr::WebMessage& m) { OnWebMessage(m); },
      .navigation_starting = [this](zbr::NavigationStarting& n) { OnNavigationStarting(n); },
      .new_window = [this](const zbr::NewWindowRequest& r) { OnNewWindow(r); },
      .source_changed = [this](const std::string& source) { OnSourceChanged(source); },
      .process_failed = [this](const zbr::ProcessFailure& f) { OnProcessFailed(f); },
      .frame = args_.frame,
      .log = [this](const std::string& line) { Log(line); },
  });
}

// An address without an origin, such as "about:blank", never matches, whatever the allowed origin
// holds.
bool Hud::SameOrigin(std::string_view address) const {
  const auto origin = UrlOrigin(address);
  return origin && *origin == allowed_origin_;
}

void Hud::Log(std::string_view line) const {
  if (args_.log) args_.log(line);
}

// ---- events

void Hud::OnWebMessage(const zbr::WebMessage& message) {
  const int64_t arrival = ArrivalQpc(message.arrival);
  last_message_qpc_ = arrival;
  if (!SameOrigin(message.source)) return;
  messages_.push_back({message.json, arrival});
}

void Hud::OnProcessFailed(const zbr::ProcessFailure& failure) {
  // The layer names no failing module.
  std::string text = ProcessFailedText(static_cast<int>(failure.kind),
                                       static_cast<int>(failure.reason), failure.exit_code,
                                       failure.description, "");
  // Logged before the move below, which gives the text away to the queue.
  Log(msg::ProcessFailedLine(text));
  host_events_.push_back(std::move(text));
}

void Hud::OnNavigationStarting(zbr::NavigationStarting& navigation) {
  if (SameOrigin(navigation.uri)) return;
  navigation.cancel = true;
  Log(msg::NavigationBlocked(allowed_origin_, ShownAddress(navigation.uri)));
  OpenElsewhere(navigation.uri);
}

void Hud::OnNewWindow(const zbr::NewWindowRequest& request) {
  // The layer never opens the window; every address, the page's own origin's too, leaves.
  Log(msg::NewWindowBlocked(ShownAddress(request.uri)));
  OpenElsewhere(request.uri);
}

void Hud::OnSourceChanged(const std::string& source) {
  // The answer and the document it belongs to are stored together; OnAllowedOrigin reuses the one
  // only while the other is still current.
  on_origin_ = SameOrigin(source);
  origin_document_ = view_->CurrentDocument();
}

void Hud::OpenElsewhere(std::string_view address) {
  // Without an opener the address goes nowhere; the callers have already logged the block.
  if (!args_.opener) return;
  const EnvLookup env = args_.env ? args_.env : ProcessEnv();
  OpenOffOriginLink(address, LinkPolicyContext{env, *args_.opener,
                                               [this](std::string_view line) { Log(line); }});
}

void Hud::RunQueuedEvents() { browser_->Dispatch(); }

// The exchange leaves an empty queue behind, so an entry is handed out once.
std::vector<std::string> Hud::TakeHostEvents() { return std::exchange(host_events_, {}); }

std::vector<LayerMessage> Hud::TakeMessages() { return std::exchange(messages_, {}); }

// ---- posting

bool Hud::OnAllowedOrigin() {
  const auto document = view_->CurrentDocument();
  // Only a yes is reused. After a no, or for a new document, the address is read again and the
  // cache replaced.
  if (on_origin_ && document == origin_document_) return true;
  on_origin_ = SameOrigin(view_->Source());
  origin_document_ = document;
  return on_origin_;
}

bool Hud::PostJson(std::string_view json) {
  // Has to run before the post, because it also brings origin_document_ up to date.
  if (!OnAllowedOrigin()) return false;
  return view_->PostJson(json, origin_document_);
}

zb::Result<std::shared_ptr<zplatform::shared_region::SharedRegion>> Hud::CreateRegion(
    uint64_t bytes) {
  return view_->CreateSharedRegion(bytes);
}

zb::Status Hud::PostRegion(zplatform::shared_region::SharedRegion& region, std::string_view json) {
  // Sends the rules last given to SetRegionRules, so those must be set before the first region is
  // posted.
  return view_->PostSharedRegion(region, region_rules_, json, nullptr);
}

// ---- input, focus and visibility

bool Hud::HitTest(double x, double y) const { return RectsHold(rects_, x, y); }

void Hud::SetRects(std::vector<zb::Rect> rects) {
  // The new list replaces the old one whole; an empty list leaves no rectangles for HitTest.
  rects_.clear();
  for (const zb::Rect& r : rects) rects_.push_back({r.x, r.y, r.width, r.height});
}

void Hud::SendMouseInput(uint32_t kind, uint32_t, int32_t mouse_data, int32_t x, int32_t y) {
  for (const MouseMapping& m : kMouseKinds) {
    if (m.kind != kind) continue;
    zbr::MouseInput input;
    input.action = m.action;
    input.button = m.button;
    // Window pixels become CSS pixels: at scale 1.5, x = 300 is sent as 200.
    input.x = x / scale_;
    input.y = y / scale_;
    // A wheel turned away from the user (positive) scrolls the page up.
    if (m.action == zbr::MouseAction::kWheel) input.delta_y = -static_cast<double>(mouse_data);
    view_->SendMouse(input);
    return;
  }
  // Leaving the window and the side buttons have no counterpart in the view.
}

void Hud::SendKey(const LayerKey& key) {
  namespace zw = zplatform::window;
  if (args_.product) {
    // The browser's accelerator keys are off in product runs; the headless view acts on its
    // reload keys, so they never reach it.
    if (!key.down) {
      // erase returns 1 only for a key whose press was held back, so other releases go on to the
      // view.
      if (held_back_keys_.erase(key.code) > 0) return;
    } else if (held_back_keys_.contains(key.code) ||
               BrowserReloadKey(key.code, (key.modifiers & zw::kModCtrl) != 0)) {
      // Remembered by code, not by modifiers: if Ctrl made this a reload key and is let go first,
      // the repeats and the release are still held back. On a repeat the insert changes nothing.
      held_back_keys_.insert(key.code);
      return;
    }
  }
  zbr::KeyInput input;
  input.down = key.down;
  input.repeat = key.repeat;
  input.windows_virtual_key_code = key.virtual_key;
  input.key = key.key;
  input.code = key.code;
  input.text = key.text;
  input.modifiers = ViewKeyModifiers(key.modifiers);
  view_->SendKey(input);
}

void Hud::SetBounds(uint32_t width, uint32_t height) {
  // The casts drop fractions: 1920 x 1080 at scale 1.5 gives 1280 x 720, while a width of 1000
  // gives 666.
  view_->SetBounds(static_cast<uint32_t>(width / scale_), static_cast<uint32_t>(height / scale_),
                   scale_);
}

void Hud::SetVisible(bool visible) {
  view_->SetVisible(visible);
  if (!visible) return;
  // Forgets that the page had the keyboard, so that SyncFocus sees a difference and sets the
  // view's focus again if the page wants it.
  keyboard_current_ = false;
  SyncFocus();
}

void Hud::SyncFocus() {
  if (keyboard_wanted_ == keyboard_current_) return;
  // Leaves keyboard_current_ as it was, so the wish stays open until a later call finds the window
  // in front. Without an in_front function the window counts as in front.
  if (args_.in_front && !args_.in_front()) return;
  keyboard_current_ = keyboard_wanted_;
  if (InputLogOn()) Log(msg::KeyboardLine(keyboard_current_));
  view_->SetFocus(keyboard_current_);
}

void Hud::FocusGained() {
  // Same reset as in SetVisible: a page that wants the keyboard gets the view's focus set anew.
  keyboard_current_ = false;
  SyncFocus();
}

void Hud::WantGameFocus() { RequestKeyboard(false); }

void Hud::RequestKeyboard(bool page) {
  // Recorded even while the window is behind; FocusGained can then carry it out.
  keyboard_wanted_ = page;
  SyncFocus();
}

std::vector<LayerProcess> Hud::Processes() {
  std::vector<LayerProcess> out;
  for (const auto& process : browser_->Processes()) out.push_back({process.name, process.pid});
  return out;
}

void Hud::Reload() { view_->Reload(); }

}  // namespace zantrel_host
