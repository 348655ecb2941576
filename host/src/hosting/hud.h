// The page layer: one browser view (platform/browser) that shows the game page of a page run or
// the --hud overlay of a script run. It queues the page's messages from its allowed origin and
// the host's own events (process failures) for the pump's drain, keeps the page on its origin
// (navigations and new windows elsewhere go to the link policy), posts to the page only while the
// document is on that origin, shares the keyboard and the mouse with the game window, and hands
// the page wire its shared regions.
//
// Main thread only. The browser's reader thread only wakes the loop; every handler runs inside
// RunQueuedEvents or inside a wait of the layer's own calls.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "host/src/hosting/hud_input.h"
#include "host/src/hosting/link_opener.h"
#include "host/src/hosting/page_address.h"
#include "host/src/process/environment.h"
#include "host/src/window/pump_links.h"
#include "host/src/wire/page_link.h"
#include "platform/browser/browser.h"
#include "platform/browser/web_view.h"

namespace zantrel_host {

struct HudArgs {
  PageAddress page;
  std::string user_data_folder;
  // The client area in pixels and the window's scale factor: the view is the client area in CSS
  // pixels at that device scale.
  uint32_t width = 0;
  uint32_t height = 0;
  double scale = 1.0;
  // The page run's gated script; none for the --hud overlay.
  std::optional<std::string> init_script;
  bool product = false;
  // Page runs: documents cross-origin isolated, so the wire's shared buffer can reach them.
  bool shared_buffer = false;
  // Wakes the loop when the browser has events for RunQueuedEvents (any thread).
  zplatform::browser::Browser::Wake wake;
  EnvLookup env;
  // Where addresses the layer will not show go (the link policy's opener).
  std::shared_ptr<LinkOpener> opener;
  // Whether the game window is in front: the keyboard moves only then.
  std::function<bool()> in_front;
  // The host's stderr lines.
  std::function<void(std::string_view line)> log;
  // Where the page's frames go while the layer is visible: the composition of a window that shows
  // the layer. None (a run without a display): the page is never captured.
  std::function<void(const zplatform::browser::Frame& frame)> frame;
  std::string executable{zplatform::browser::kChromiumPath};
};

class Hud final : public PageLayer, public wire::PageLink {
 public:
  // Starts the browser of the user data folder, makes the view and navigates it. The waits run
  // browser events only; window events stay queued. The errors are the set-up's texts.
  static zb::Result<std::shared_ptr<Hud>> New(HudArgs args);
  ~Hud() override;
  Hud(const Hud&) = delete;
  Hud& operator=(const Hud&) = delete;

  const std::string& allowed_origin() const { return allowed_origin_; }
  zplatform::browser::WebView& view() { return *view_; }
  zplatform::browser::Browser& browser() { return *browser_; }
  // Hands the view's events to the layer's handlers. New does; whoever replaced the view's
  // events for a while (a bench timing the bare view) gives them back with it.
  void ListenToView();

  // ---- posting (HudPoster, PageLink)
  // True at once while the cached answer holds for the current document; else reads the
  // document's address again.
  bool OnAllowedOrigin() override;
  bool PostJson(std::string_view json) override;
  zb::Result<std::shared_ptr<zplatform::shared_region::SharedRegion>> CreateRegion(
      uint64_t bytes) override;
  zb::Status PostRegion(zplatform::shared_region::SharedRegion& region,
                        std::string_view json) override;
  // The words the page may change in the regions it is handed (the wire's layout).
  void SetRegionRules(zplatform::shared_region::RegionRules rules) { region_rules_ = std::move(rules); }

  // ---- PageLayer
  bool HitTest(double x, double y) const override;
  void SendMouseInput(uint32_t kind, uint32_t virtual_keys, int32_t mouse_data, int32_t x,
                      int32_t y) override;
  bool HoldsKeyboard() const override { return keyboard_current_; }
  void SendKey(const LayerKey& key) override;
  void SetVisible(bool visible) override;
  void SetBounds(uint32_t width, uint32_t height) override;
  void FocusGained() override;
  void WantGameFocus() override;
  std::vector<LayerProcess> Processes() override;
  void RunQueuedEvents() override;
  std::vector<std::string> TakeHostEvents() override;
  std::vector<LayerMessage> TakeMessages() override;
  // The arrival of the last message event, also of one that was dropped; 0 before the first.
  int64_t LastMessageQpc() const { return last_message_qpc_; }
  void SetRects(std::vector<zb::Rect> rects) override;
  void RequestKeyboard(bool page) override;
  void Reload() override;

  // Moves the keyboard to the wanted owner when the window is in front.
  void SyncFocus();
  bool keyboard_current() const { return keyboard_current_; }
  bool keyboard_wanted() const { return keyboard_wanted_; }

 private:
  explicit Hud(HudArgs args);

  bool SameOrigin(std::string_view address) const;
  void OnWebMessage(const zplatform::browser::WebMessage& message);
  void OnProcessFailed(const zplatform::browser::ProcessFailure& failure);
  void OnNavigationStarting(zplatform::browser::NavigationStarting& navigation);
  void OnNewWindow(const zplatform::browser::NewWindowRequest& request);
  void OnSourceChanged(const std::string& source);
  void OpenElsewhere(std::string_view address);
  void Log(std::string_view line) const;

  HudArgs args_;
  std::string allowed_origin_;
  // The browser outlives its view: members go in reverse order.
  std::unique_ptr<zplatform::browser::Browser> browser_;
  std::unique_ptr<zplatform::browser::WebView> view_;
  // Whether the document the cache names is on the allowed origin; posts name that document, so
  // one racing a navigation fails instead of reaching the next document.
  bool on_origin_ = false;
  std::optional<zplatform::browser::DocumentId> origin_document_;
  std::vector<std::string> host_events_;
  std::vector<LayerMessage> messages_;
  int64_t last_message_qpc_ = 0;
  std::vector<HudRect> rects_;
  bool keyboard_current_ = false;
  bool keyboard_wanted_ = false;
  double scale_ = 1.0;
  // Codes of held keys whose press was kept from the view (product runs' reload keys), so that
  // their repeats and release are kept from it too.
  std::set<std::string> held_back_keys_;
  zplatform::shared_region::RegionRules region_rules_;
};

}  // namespace zantrel_host
