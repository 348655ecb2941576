/*
 * Runs one browser over a message pipe and shares that pipe between blocking calls, callbacks and
 * page events. Start spawns the process, checks that it answers, turns on target discovery and
 * auto-attach, and then starts the ping thread. Whatever the pipe queues passes through Dispatch
 * to Handle, which matches replies by id and routes events from session to target to the
 * registered sink. WaitUntil dispatches while it waits, so handlers can run inside a blocking
 * call. The reply and routing maps have no lock and rely on the owner's thread; the ping watches
 * are shared with other threads under watch_mu_.
 */
#include "platform/browser/browser.h"

#include <signal.h>
#include <unistd.h>

#include <random>

#include "platform/browser/browser_process.h"
#include "platform/browser/cdp/cdp_web_view.h"
#include "platform/browser/messages.h"
#include "platform/thread/thread_name.h"

namespace zplatform::browser {
namespace {

using namespace std::chrono_literals;

// How long Close lets the browser end by itself before it kills the group.
constexpr auto kCloseGrace = 2s;
// Overdue pings are looked for at this pace too, so a hang is reported up to about one interval
// after the timeout has passed.
constexpr auto kPingInterval = 1s;
// Chromium's exit code when another browser holds the data folder.
constexpr int kProfileBusyExit = 21;
// A synthetic event of the layer: a page left its ping unanswered too long.
constexpr std::string_view kHangEvent = "zantrel.pageHung";

// Appends 16 random hex digits to the prefix.
std::string RandomName(std::string_view prefix) {
  std::random_device rd;
  std::string out(prefix);
  static constexpr char kHex[] = "0123456789abcdef";
  for (int i = 0; i < 16; ++i) out += kHex[rd() % 16];
  return out;
}

// A status not listed here, the empty one included, counts as kUnexpected.
FailureReason ReasonOfStatus(std::string_view status) {
  if (status == "killed") return FailureReason::kTerminated;
  if (status == "crashed") return FailureReason::kCrashed;
  if (status == "oom") return FailureReason::kOutOfMemory;
  return FailureReason::kUnexpected;
}

}  // namespace

// An early return destroys the half-built Browser, whose destructor runs Close: a process already
// spawned is ended with it, and if the spawn itself failed Close finds no process_ and returns.
zb::Result<std::unique_ptr<Browser>> Browser::Start(const LaunchConfig& config, Wake wake,
                                                    const Pump* pump) {
  std::unique_ptr<Browser> browser(new Browser());
  browser->user_data_dir_ = config.user_data_dir;
  browser->deliver_name_ = RandomName("__zwDeliver");
  browser->binding_name_ = RandomName("__zwPost");
  browser->title_binding_name_ = RandomName("__zwTitle");
  auto process = BrowserProcess::Spawn(BuildLaunchLine(config));
  if (!process.ok()) return std::move(process).error();
  browser->process_ = std::move(process).value();
  // The pipe's exit callback keeps this plain pointer, so the process object must outlive the
  // pipe; Close resets them in that order.
  BrowserProcess* raw = browser->process_.get();
  browser->pipe_ = std::make_unique<DevToolsPipe>(raw->command_fd(), raw->event_fd(),
                                                  std::move(wake), [raw] { return raw->WaitExit(); });

  // The first round trip shows whether the browser came up. If it ended instead, the wait inside
  // Call has dispatched the close and set gone_ and exit_status_, so exit code 21 can be told
  // apart as a busy profile.
  auto version = browser->Call("Browser.getVersion", Json::object(), "", pump);
  if (!version.ok()) {
    if (browser->gone_) {
      const int code = ExitCodeOf(browser->exit_status_);
      return zb::MakeError(zb::ErrorKind::kUnavailable, code == kProfileBusyExit
                                                            ? msg::ProfileBusy(config.user_data_dir)
                                                            : msg::BrowserExited(code));
    }
    return std::move(version).error();
  }
  browser->product_ = version->value("product", "");
  // Every new target pauses until the layer has decided on it: pages it did not make are new
  // windows (closed), workers and frames are resumed.
  TRY(browser->Call("Target.setDiscoverTargets", {{"discover", true}}, "", pump));
  // With flatten, messages of all sessions share the one pipe and carry a top-level sessionId,
  // which Handle routes by.
  TRY(browser->Call("Target.setAutoAttach",
                    {{"autoAttach", true}, {"waitForDebuggerOnStart", true}, {"flatten", true}}, "",
                    pump));
  // Started last because the loop uses pipe_ through a plain pointer to this object; Close joins
  // the thread before it resets the pipe.
  browser->pinger_ = std::jthread([b = browser.get()](std::stop_token stop) { b->PingLoop(stop); });
  return browser;
}

Browser::~Browser() { Close(); }

pid_t Browser::pid() const { return process_->pid(); }

// gone_ is tested first because Close leaves process_ null with gone_ set.
std::vector<GroupProcess> Browser::Processes() const {
  return gone_ ? std::vector<GroupProcess>{} : ListGroup(process_->pid());
}

// Ends things in dependency order: the ping thread, the browser, its group, then the pipe and the
// process object. A second call, such as the destructor's after an explicit Close, finds process_
// null and returns.
void Browser::Close() {
  if (pinger_.joinable()) {
    pinger_.request_stop();
    watch_cv_.notify_all();
    pinger_.join();
  }
  if (!process_) return;
  if (!pipe_->closed()) {
    // Nobody waits for the reply; what counts is the exit of the process, awaited next.
    Json close = {{"id", pipe_->NextId()}, {"method", "Browser.close"}};
    pipe_->Send(close);
  }
  if (!process_->WaitExitFor(std::chrono::duration_cast<std::chrono::milliseconds>(kCloseGrace).count())) {
    process_->KillGroup();
  }
  // Reaps the browser itself. Other members of its group can outlive it, so the group is killed
  // even after an orderly exit.
  process_->WaitExit();
  process_->KillGroup();
  process_->AwaitGroupGone();
  // The crash handlers leave the group but carry the data folder; they end on their own shortly
  // after the browser.
  for (int i = 0; i < 400; ++i) {
    // Gives up after 400 rounds of 5 ms, about 2 s, so a lingering handler cannot block closing
    // for good.
    if (FindByCommandLine("--database=" + user_data_dir_).empty()) break;
    std::this_thread::sleep_for(5ms);
  }
  pipe_.reset();  // joins the reader, which has seen EOF
  process_.reset();
  gone_ = true;
}

// Sends the request and dispatches until Handle has stored the reply under its id. Handlers run
// meanwhile and may make calls of their own: an inner wait can store the outer call's reply, which
// the outer loop then finds in replies_.
zb::Result<Json> Browser::Call(std::string_view method, Json params, std::string_view session,
                               const Pump* pump) {
  // A closed pipe not yet dispatched fails the wait below, with the exit status recorded.
  if (gone_ || !pipe_) {
    return zb::MakeError(zb::ErrorKind::kUnavailable, std::string(msg::kBrowserGone));
  }
  const int64_t id = pipe_->NextId();
  Json message = {{"id", id}, {"method", method}, {"params", std::move(params)}};
  if (!session.empty()) message["sessionId"] = session;
  // Handle stores a reply only while its id is listed here.
  waiting_.insert(id);
  pipe_->Send(message);
  zb::Error why;
  const bool ok = WaitUntil([&] { return replies_.count(id) > 0; }, pump, &why);
  waiting_.erase(id);
  // With both entries removed, a reply that comes after a cancelled wait is dropped by Handle.
  if (!ok) {
    replies_.erase(id);
    return why;
  }
  Json reply = std::move(replies_[id]);
  replies_.erase(id);
  if (auto err = reply.find("error"); err != reply.end()) {
    return zb::MakeError(zb::ErrorKind::kInvalidInput,
                         msg::ProtocolError(method, err->value("message", std::string("error"))));
  }
  if (auto result = reply.find("result"); result != reply.end()) return std::move(*result);
  return zb::MakeError(zb::ErrorKind::kInternal, msg::BadReply(method));
}

// `done` stays in async_calls_ until its reply is dispatched. It is not called if the browser has
// already gone, and the close does not run those still pending.
void Browser::CallAsync(std::string_view method, Json params, std::string_view session,
                        std::function<void(const Json&)> done) {
  if (gone_ || !pipe_) return;
  const int64_t id = pipe_->NextId();
  Json message = {{"id", id}, {"method", method}, {"params", std::move(params)}};
  if (!session.empty()) message["sessionId"] = session;
  async_calls_[id] = std::move(done);
  pipe_->Send(message);
}

// Bypasses waiting_ and async_calls_, which belong to the owner's thread; the pipe keeps the
// handler itself.
bool Browser::SendOffThread(std::string_view method, Json params, std::string_view session,
                            std::function<void(const Json&)> done) {
  if (gone_ || !pipe_) return false;
  Json message = {{"method", method}, {"params", std::move(params)}};
  if (!session.empty()) message["sessionId"] = session;
  return pipe_->SendWithReplyHandler(std::move(message), std::move(done));
}

void Browser::TapSession(const std::string& session, const std::string& method,
                         std::function<void(const Json&)> tap) {
  if (pipe_) pipe_->SetEventTap(session, method, std::move(tap));
}

void Browser::UntapSession(const std::string& session) {
  if (pipe_) pipe_->RemoveEventTap(session);
}

// The id is entered in neither waiting_ nor async_calls_, so Handle drops the reply, even one that
// reports an error.
void Browser::Send(std::string_view method, Json params, std::string_view session) {
  if (gone_ || !pipe_) return;
  Json message = {{"id", pipe_->NextId()}, {"method", method}, {"params", std::move(params)}};
  if (!session.empty()) message["sessionId"] = session;
  pipe_->Send(message);
}

// Checks `done` after each dispatch and before gone_, so a reply queued ahead of the close still
// makes the wait succeed. `why` is written only on failure.
bool Browser::WaitUntil(const std::function<bool()>& done, const Pump* pump, zb::Error* why) {
  while (true) {
    Dispatch();
    if (done()) return true;
    if (gone_) {
      *why = zb::MakeError(zb::ErrorKind::kUnavailable, std::string(msg::kBrowserGone));
      return false;
    }
    // A pump replaces blocking on the pipe and runs once per round; when it returns false the wait
    // ends as cancelled.
    if (pump && *pump) {
      if (!(*pump)()) {
        *why = zb::MakeError(zb::ErrorKind::kUnavailable, std::string(msg::kCancelled));
        return false;
      }
    } else {
      pipe_->WaitForIncoming();
    }
  }
}

void Browser::Dispatch() {
  if (!pipe_) return;
  for (auto& incoming : pipe_->TakeAll()) Handle(std::move(incoming));
}

// Sorts one queued item: the end of the pipe, a reply (it has an id), an event of a page session,
// or an event of the browser as a whole.
void Browser::Handle(Incoming incoming) {
  if (incoming.closed) {
    // The end is reported to the sinks and the failure handler once.
    if (gone_) return;
    gone_ = true;
    exit_status_ = incoming.exit_status;
    ProcessFailure failure{FailureKind::kBrowserExited, FailureReason::kUnexpected,
                           ExitCodeOf(incoming.exit_status), std::string(msg::kBrowserGone)};
    // A copy: handlers may close views, which unregister.
    const auto sinks = sinks_by_target_;
    for (auto& [target, sink] : sinks) sink->OnFailure(failure);
    if (failure_handler_) failure_handler_(failure);
    return;
  }
  Json& message = incoming.message;
  if (auto id = message.find("id"); id != message.end()) {
    const int64_t value = id->get<int64_t>();
    if (waiting_.count(value)) {
      replies_[value] = std::move(message);
    } else if (auto it = async_calls_.find(value); it != async_calls_.end()) {
      // Taken out of the map before it runs, since the callback may start another async call and
      // change the map.
      auto done = std::move(it->second);
      async_calls_.erase(it);
      done(message);
    }
    return;
  }
  const std::string method = message.value("method", "");
  const Json empty = Json::object();
  const Json& params = message.contains("params") ? message["params"] : empty;
  if (auto session = message.find("sessionId"); session != message.end()) {
    // Events for a session that was detached, or whose view has unregistered, find no entry and
    // are dropped.
    auto target = target_by_session_.find(session->get<std::string>());
    if (target == target_by_session_.end()) return;
    auto sink = sinks_by_target_.find(target->second);
    if (sink != sinks_by_target_.end()) sink->second->OnEvent(method, params);
    return;
  }
  HandleBrowserEvent(method, params);
}

// These events carry no sessionId of their own, so the view is found by the target id in the
// parameters.
void Browser::HandleBrowserEvent(const std::string& method, const Json& params) {
  if (method == "Target.attachedToTarget") {
    HandleAttached(params);
  } else if (method == "Target.detachedFromTarget") {
    const std::string session = params.value("sessionId", "");
    target_by_session_.erase(session);
    // Ends the pings too; a detached session could no longer answer and would be reported as hung.
    std::lock_guard lock(watch_mu_);
    watches_.erase(session);
  } else if (method == "Target.targetInfoChanged") {
    const Json& info = params["targetInfo"];
    auto sink = sinks_by_target_.find(info.value("targetId", ""));
    if (sink != sinks_by_target_.end()) sink->second->OnTargetInfo(info);
  } else if (method == "Target.targetCrashed") {
    auto sink = sinks_by_target_.find(params.value("targetId", ""));
    if (sink == sinks_by_target_.end()) return;
    const std::string status = params.value("status", "");
    sink->second->OnFailure(ProcessFailure{FailureKind::kRenderExited, ReasonOfStatus(status),
                                           params.value("errorCode", 0), status});
  } else if (method == kHangEvent) {
    // The ping thread queued this event earlier, so the view may have unregistered since.
    auto sink = sinks_by_target_.find(params.value("targetId", ""));
    if (sink == sinks_by_target_.end()) return;
    sink->second->OnFailure(ProcessFailure{FailureKind::kRenderUnresponsive,
                                           FailureReason::kUnresponsive, 0, "unresponsive"});
  }
}

// Decides what becomes of a newly attached target: non-pages are resumed, own pages go to their
// view, pages that arrive during a creation are put aside, and other pages are closed.
void Browser::HandleAttached(const Json& params) {
  const std::string session = params.value("sessionId", "");
  const Json& info = params["targetInfo"];
  const std::string target = info.value("targetId", "");
  const std::string type = info.value("type", "");
  // Auto-attach holds new targets paused, so these would never start without the resume.
  if (type != "page") {
    // Workers and out-of-process frames run as usual.
    Send("Runtime.runIfWaitingForDebugger", Json::object(), session);
    return;
  }
  // Recorded before the view is told, so that events of this session can already be routed.
  target_by_session_[session] = target;
  if (own_targets_.count(target)) {
    if (auto sink = sinks_by_target_.find(target); sink != sinks_by_target_.end()) {
      sink->second->OnAttached(session);
    }
    return;
  }
  if (creating_ > 0) {
    // Its createTarget reply is still on the way: decide once the own id is known.
    stashed_attaches_[target] = session;
    return;
  }
  // Any page the layer did not make is a new window, which the view's policy never shows here.
  Send("Target.closeTarget", {{"targetId", target}}, "");
}

// The attach event can be dispatched before the createTarget reply has given the new page's id.
// While creating_ is above zero, HandleAttached therefore stashes unknown pages, and the stash is
// settled here once the id is known.
zb::Result<std::unique_ptr<WebView>> Browser::CreateView(const Pump* pump, ViewOptions options) {
  ++creating_;
  auto created = Call("Target.createTarget", {{"url", "about:blank"}}, "", pump);
  --creating_;
  if (!created.ok()) return std::move(created).error();
  const std::string target = created->value("targetId", "");
  own_targets_.insert(target);
  auto view = std::make_unique<CdpWebView>(*this, target, options);
  // The attach came first, so it is passed on now; otherwise HandleAttached delivers it later
  // through own_targets_.
  if (auto it = stashed_attaches_.find(target); it != stashed_attaches_.end()) {
    view->OnAttached(it->second);
    stashed_attaches_.erase(it);
  }
  // With no other creation pending, what remains in the stash belongs to no view and is closed. A
  // nested creation leaves it alone, since an entry may be the outer call's page.
  if (creating_ == 0) {
    for (auto& [other, session] : stashed_attaches_) {
      Send("Target.closeTarget", {{"targetId", other}}, "");
    }
    stashed_attaches_.clear();
  }
  TRY(view->Initialise(pump));
  return std::unique_ptr<WebView>(std::move(view));
}

// The pointer is not owned: the sink has to unregister before it is destroyed.
void Browser::Register(const std::string& target_id, SessionSink* sink) {
  sinks_by_target_[target_id] = sink;
}

// Watches are keyed by session, so those of this target are found by their stored id.
void Browser::Unregister(const std::string& target_id) {
  sinks_by_target_.erase(target_id);
  own_targets_.erase(target_id);
  std::lock_guard lock(watch_mu_);
  std::erase_if(watches_, [&](const auto& entry) { return entry.second.target_id == target_id; });
}

// Registering a session again replaces its watch, which starts with no ping outstanding.
void Browser::WatchSession(const std::string& target_id, const std::string& session_id) {
  std::lock_guard lock(watch_mu_);
  watches_[session_id] = Watch{target_id};
}

// Holds watch_mu_ except while it sleeps, so the watches cannot change during a round.
void Browser::PingLoop(std::stop_token stop) {
  SetCurrentThreadName("zt-cdp-ping");
  std::unique_lock lock(watch_mu_);
  while (!stop.stop_requested()) {
    // The predicate is never true, so the wait lasts the full interval unless a stop is requested.
    watch_cv_.wait_for(lock, stop, kPingInterval, [] { return false; });
    if (stop.stop_requested()) break;
    const auto now = std::chrono::steady_clock::now();
    for (auto& [session, watch] : watches_) {
      // One ping at a time: with the default 30 s, a ping sent at 0 s is reported in the first
      // round at or after 30 s, and only once until a reply clears both flags.
      if (watch.outstanding) {
        if (!watch.reported && now - watch.sent >= hang_timeout_.load()) {
          watch.reported = true;
          pipe_->Post({{"method", kHangEvent}, {"params", {{"targetId", watch.target_id}}}});
        }
        continue;
      }
      watch.outstanding = true;
      watch.sent = now;
      // Any reply counts as a sign of life, even an error. The handler looks the session up again
      // by its own copy of the id because the watch may be gone by then.
      Json ping = {{"method", "Runtime.evaluate"},
                   {"params", {{"expression", "0"}, {"returnByValue", true}}},
                   {"sessionId", session}};
      // The reply runs on the reader thread: a host busy on its main thread never looks hung.
      pipe_->SendWithReplyHandler(std::move(ping), [this, session = session](const Json&) {
        std::lock_guard inner(watch_mu_);
        if (auto it = watches_.find(session); it != watches_.end()) {
          it->second.outstanding = false;
          it->second.reported = false;
        }
      });
    }
  }
}

}  // namespace zplatform::browser
