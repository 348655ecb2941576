// A web view over one page target of the browser. Its session is the browser-level auto-attach
// session of the target it created, so the page stays paused until scripts, binding and request
// interception are in place.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/browser/browser.h"
#include "platform/browser/shared/mirrored_region.h"
#include "platform/browser/shared/transport_listener.h"
#include "platform/browser/web_view.h"

namespace zplatform::browser {

class CdpWebView final : public WebView, public SessionSink {
 public:
  CdpWebView(Browser& browser, std::string target_id, ViewOptions options = {});
  ~CdpWebView() override;

  // Called by Browser::CreateView once the session is known or awaited.
  [[nodiscard]] zb::Status Initialise(const Pump* pump);
  const std::string& target_id() const { return target_id_; }
  const std::string& session_id() const { return session_; }

  // WebView
  void SetEvents(ViewEvents events) override;
  zb::Status AddScriptOnDocumentCreated(std::string_view script, const Pump* pump) override;
  zb::Status SetVirtualHostMapping(std::string_view host, std::string_view folder,
                                   const Pump* pump) override;
  void Navigate(std::string_view uri) override;
  void NavigateToString(std::string_view html) override;
  void Reload() override;
  std::string Source() const override { return source_; }
  std::string Title() const override { return title_; }
  std::optional<DocumentId> CurrentDocument() const override { return main_context_; }
  bool PostJson(std::string_view json, std::optional<DocumentId> document) override;
  void SetBounds(uint32_t width, uint32_t height, double scale) override;
  void SetBackground(uint8_t r, uint8_t g, uint8_t b, uint8_t a) override;
  void SetVisible(bool visible) override;
  void SetFocus(bool focused) override;
  void SendMouse(const MouseInput& input) override;
  void SendKey(const KeyInput& input) override;
  zb::Result<std::string> CallProtocol(std::string_view method, std::string_view params_json,
                                       const Pump* pump) override;
  void Close() override;

  zb::Result<std::shared_ptr<shared_region::SharedRegion>> CreateSharedRegion(uint64_t bytes) override;
  // The first post to a document starts its transport worker, token and listener (or the
  // DevTools channel when the loopback socket cannot be had).
  zb::Status PostSharedRegion(shared_region::SharedRegion& region, const shared_region::RegionRules& rules,
                              std::string_view json, const Pump* pump) override;

  // How long the worker's loopback socket has to connect before the DevTools fallback.
  static constexpr std::chrono::milliseconds kSocketLimit{5000};
  // Tests only: how the shared buffer's transport is reached.
  struct TransportTesting {
    bool devtools = false;        // the DevTools channel from the start
    bool socket_refused = false;  // the worker's socket finds no listener
    std::chrono::milliseconds socket_limit = kSocketLimit;
  };
  void SetTransportForTesting(TransportTesting testing) { transport_testing_ = testing; }
  // Which channel the attached region uses now: "socket", "devtools" or "" (none yet).
  std::string TransportKindForTesting() const;

  // SessionSink
  void OnAttached(const std::string& session_id) override;
  void OnEvent(const std::string& method, const Json& params) override;
  void OnTargetInfo(const Json& target_info) override;
  void OnFailure(const ProcessFailure& failure) override;

 private:
  struct Navigation {
    uint64_t id = 0;
    std::string network_id;
    bool completed = false;
    bool failed = false;
    WebErrorStatus status = WebErrorStatus::kNone;
    int http_status = 0;
    std::string error_name;
  };
  struct ServeJob {
    std::string request_id;
    std::string folder;
    std::string url;
  };

  void Send(std::string_view method, Json params);
  zb::Status EnableInterception(const Pump* pump);
  void OnRequestPaused(const Json& params);
  // A response paused for isolation: re-served with the isolation headers when it is one of the
  // page's origin that makes a document or a worker.
  void OnResponsePaused(const Json& params);
  // The document that owned the transport is gone: its socket closes, its region detaches.
  void DropTransport();
  // The transport worker attached, paused: it gets its configuration before its script runs.
  void OnTransportWorker(const std::string& worker_session);
  // The socket's time is up: keep it if it is connected, else switch the worker to DevTools.
  void OnSocketDeadline(uint64_t generation);
  // Connects the region over the worker's target; `then` runs in the worker once its binding is
  // there (the switch of a worker that tried the socket first).
  void StartDevToolsChannel(std::string then);
  void FailTransport(std::string_view why);
  // The socket connected: the loopbackNetwork grant is no longer needed.
  void OnSocketOpen(uint64_t generation);
  void EndLoopbackGrant();
  void Log(const std::string& line);
  shared::TransportEvents RegionEvents();
  void ServeLater(const std::string& request_id, const std::string& folder, const std::string& url);
  std::optional<std::string> FolderFor(std::string_view url) const;
  void StartNavigation(const std::string& network_id, const std::string& uri, bool* cancel);
  void NewNavigation();
  void RefreshTitle();
  void SetTitle(const std::string& title);
  void CompleteNavigation();
  void SetSource(const std::string& url);
  void StartFrames();
  void StopFrames();
  void ServeLoop(std::stop_token stop);
  void DecodeLoop(std::stop_token stop);

  // The transport of the current document: its worker script's address and the listener.
  std::string transport_script_url_;
  Json transport_config_;  // what the transport worker gets before it runs; null once given
  std::unique_ptr<shared::TransportListener> listener_;
  shared::MirroredRegion* attached_region_ = nullptr;
  shared::RegionRules transport_rules_;
  std::string transport_session_;  // the worker's target session once it attached
  std::string transport_binding_;  // the DevTools channel's names in the worker
  std::string transport_inbound_;
  bool over_devtools_ = false;     // the fallback is chosen
  std::string loopback_origin_;    // holds loopbackNetwork until the socket is open
  uint64_t transport_generation_ = 0;  // a deadline of an earlier transport is stale
  TransportTesting transport_testing_;
  std::optional<DocumentId> failed_document_;  // its transport failed both ways: no buffer
  std::jthread socket_timer_;  // posts the socket's deadline

  Browser& browser_;
  const std::string target_id_;
  const ViewOptions options_;
  // Replies of asynchronous calls may arrive after the view is gone.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::string session_;
  bool closed_ = false;
  ViewEvents events_;
  std::string source_;
  std::string title_;
  std::optional<DocumentId> main_context_;
  // The document last told of a change of focus and what it was told.
  std::optional<std::pair<DocumentId, bool>> focus_told_;
  std::optional<Navigation> navigation_;
  uint64_t next_navigation_id_ = 1;
  std::map<std::string, std::string> virtual_hosts_;  // lower-case host -> folder
  std::set<std::string> document_requests_;            // Network request ids of main documents
  bool visible_ = true;
  bool frames_wanted_ = false;

  // Files are read off the owner's thread; the worker answers the paused request itself.
  std::mutex serve_mu_;
  std::condition_variable_any serve_cv_;
  std::deque<ServeJob> serve_jobs_;  // guarded by serve_mu_
  std::jthread server_;

  // Screencast frames are decoded off the owner's thread and handed back through Dispatch.
  std::mutex frame_mu_;
  std::condition_variable_any frame_cv_;
  std::deque<std::string> png_jobs_;       // guarded by frame_mu_ (base64 PNG)
  std::optional<Frame> decoded_;           // guarded by frame_mu_
  // The screencast drops a frame made while an earlier one waits for its acknowledgement and
  // never sends it later, so a page that stops changing can be left showing a half-painted
  // picture. Restarting the screencast once it has been quiet for a while brings the final
  // paint. Set by a frame that changed the picture, cleared when the quiet period passes or by
  // a frame that did not (the page sent again by a restart).
  bool settle_pending_ = false;            // guarded by frame_mu_
  // Under load a start's frame came up to 0.8 s late.
  static constexpr std::chrono::milliseconds kFirstOwedWait{1000};
  static constexpr std::chrono::milliseconds kLongestOwedWait{8000};
  // A screencast was started and has sent no frame yet; waited for `owed_wait_`, doubled with
  // each start that brought nothing.
  bool frame_owed_ = false;                                  // guarded by frame_mu_
  std::chrono::milliseconds owed_wait_ = kFirstOwedWait;     // guarded by frame_mu_
  bool picture_forgotten_ = false;                           // guarded by frame_mu_
  std::jthread decoder_;
};

}  // namespace zplatform::browser
