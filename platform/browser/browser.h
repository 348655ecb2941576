// One browser process driven over the protocol pipe: start-up, calls that wait for their reply
// while pumping, routing of events to views, the new-window policy, and failure reports.
//
// Threads: the pipe's reader thread queues what arrives and calls `wake`; the ping thread checks
// that every view's page still answers. Handlers run only on the owner's thread, inside
// Dispatch, which the owner calls when woken (and which every wait calls itself).
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "base/result.h"
#include "platform/browser/devtools_pipe.h"
#include "platform/browser/process_list.h"
#include "platform/browser/switches.h"
#include "platform/browser/web_view.h"

namespace zplatform::browser {

class BrowserProcess;

// What a page target's session does with the protocol events addressed to it.
class SessionSink {
 public:
  virtual ~SessionSink() = default;
  virtual void OnAttached(const std::string& session_id) = 0;
  virtual void OnEvent(const std::string& method, const Json& params) = 0;
  virtual void OnTargetInfo(const Json& target_info) = 0;
  virtual void OnFailure(const ProcessFailure& failure) = 0;
};

class Browser {
 public:
  using Wake = std::function<void()>;

  // Starts the browser and waits, pumping, until it answers Browser.getVersion. An error reply
  // fails with kInvalidInput; a browser that could not start, ended, or a pump that ended the
  // wait fail with kUnavailable (a busy data folder and the exit code are named).
  [[nodiscard]] static zb::Result<std::unique_ptr<Browser>> Start(const LaunchConfig& config,
                                                                  Wake wake, const Pump* pump);
  // Closes the browser and returns once its process group is gone.
  ~Browser();
  Browser(const Browser&) = delete;
  Browser& operator=(const Browser&) = delete;

  // "Chrome/156.0.8078.149".
  const std::string& product() const { return product_; }
  pid_t pid() const;
  bool gone() const { return gone_.load(); }

  // Sends a call and runs browser events (and the pump's window events) until its reply. A
  // closed pipe fails it, and so does the pump ending the wait.
  [[nodiscard]] zb::Result<Json> Call(std::string_view method, Json params,
                                      std::string_view session, const Pump* pump);
  // Sends a call whose reply (or error) reaches `done` on the owner's thread, from Dispatch.
  void CallAsync(std::string_view method, Json params, std::string_view session,
                 std::function<void(const Json& reply)> done);
  // Any thread: sends a call whose reply reaches `done` on the pipe's reader thread (never through
  // Dispatch). False when the browser has gone; `done` is then never called, nor when the browser
  // goes before it answers.
  bool SendOffThread(std::string_view method, Json params, std::string_view session,
                     std::function<void(const Json& reply)> done);
  // Any thread: events named `method` of `session` reach `tap` on the pipe's reader thread
  // instead of Dispatch, until untapped (a tap may still be running when Untap returns).
  void TapSession(const std::string& session, const std::string& method,
                  std::function<void(const Json& params)> tap);
  void UntapSession(const std::string& session);
  // Sends a call whose reply nobody waits for.
  void Send(std::string_view method, Json params, std::string_view session);
  // Runs the handlers of everything queued so far. Owner's thread.
  void Dispatch();

  // A new page target, attached, with its scripts and policies in place.
  [[nodiscard]] zb::Result<std::unique_ptr<WebView>> CreateView(const Pump* pump,
                                                                ViewOptions options = {});

  // The live processes of the browser's group, named by role.
  std::vector<GroupProcess> Processes() const;
  // The browser's own end (kind 0) reaches this handler as well as every view.
  void SetFailureHandler(std::function<void(const ProcessFailure&)> handler) {
    failure_handler_ = std::move(handler);
  }
  // How long a page may leave a ping unanswered before it counts as hung.
  void SetHangTimeout(std::chrono::milliseconds timeout) { hang_timeout_ = timeout; }

  // Browser.close, then SIGKILL of the group after 2 s; returns once the group is gone.
  void Close();

  // For views.
  void Register(const std::string& target_id, SessionSink* sink);
  void Unregister(const std::string& target_id);
  // Pings go to the sessions registered here (views add theirs once attached).
  void WatchSession(const std::string& target_id, const std::string& session_id);
  // Any thread: queues an event of the layer's own for Dispatch (a decoded frame is ready).
  void Post(Json message) {
    if (pipe_) pipe_->Post(std::move(message));
  }
  const std::string& deliver_name() const { return deliver_name_; }
  const std::string& binding_name() const { return binding_name_; }
  const std::string& title_binding_name() const { return title_binding_name_; }
  // Waits, pumping, until `done` holds; false when the browser went or the pump ended it.
  bool WaitUntil(const std::function<bool()>& done, const Pump* pump, zb::Error* why);

 private:
  Browser() = default;
  void Handle(Incoming incoming);
  void HandleBrowserEvent(const std::string& method, const Json& params);
  void HandleAttached(const Json& params);
  void PingLoop(std::stop_token stop);

  std::unique_ptr<BrowserProcess> process_;
  std::unique_ptr<DevToolsPipe> pipe_;
  std::string product_;
  std::string user_data_dir_;
  std::string deliver_name_;
  std::string binding_name_;
  std::string title_binding_name_;
  std::atomic<bool> gone_{false};
  int exit_status_ = 0;
  std::function<void(const ProcessFailure&)> failure_handler_;

  std::map<int64_t, Json> replies_;       // arrived replies of waiting calls
  std::set<int64_t> waiting_;             // ids of calls someone waits for
  std::map<int64_t, std::function<void(const Json&)>> async_calls_;
  std::map<std::string, SessionSink*> sinks_by_target_;
  std::map<std::string, std::string> target_by_session_;
  std::set<std::string> own_targets_;
  std::map<std::string, std::string> stashed_attaches_;  // target -> session, during creation
  int creating_ = 0;

  // Liveness pings, one outstanding per session.
  struct Watch {
    std::string target_id;
    std::chrono::steady_clock::time_point sent{};
    bool outstanding = false;
    bool reported = false;
  };
  std::atomic<std::chrono::milliseconds> hang_timeout_{std::chrono::seconds(30)};
  std::mutex watch_mu_;
  std::condition_variable_any watch_cv_;
  std::map<std::string, Watch> watches_;  // by session; guarded by watch_mu_
  std::jthread pinger_;
};

}  // namespace zplatform::browser
