// The shared buffer's transport of a view: the post of a region to a document, the worker that
// mirrors it, the loopback socket and its DevTools fallback.
#include <condition_variable>
#include <mutex>

#include "platform/browser/cdp/cdp_web_view.h"
#include "platform/browser/cdp/devtools_channel.h"
#include "platform/browser/cdp/layer_events.h"
#include "platform/browser/cdp/origin.h"
#include "platform/browser/messages.h"
#include "platform/browser/shared/ws_handshake.h"
#include "platform/thread/thread_name.h"

namespace zplatform::browser {
namespace {

// A name no page script guesses: the worker's own globals are out of the page's reach anyway.
std::string FreshName(std::string_view prefix) {
  return std::string(prefix) + shared::NewToken().substr(0, 16);
}

}  // namespace

// A view without the shared buffer option is refused before anything is allocated. The region is
// handed out as its interface, and PostSharedRegion casts it back to MirroredRegion, so a region
// of another class can't be posted.
zb::Result<std::shared_ptr<shared_region::SharedRegion>> CdpWebView::CreateSharedRegion(
    uint64_t bytes) {
  if (!options_.shared_buffer) {
    return zb::MakeError(zb::ErrorKind::kInvalidInput, std::string(msg::kNotBufferView));
  }
  TRY_ASSIGN(auto region, shared::MirroredRegion::Create(static_cast<size_t>(bytes)));
  return std::shared_ptr<shared_region::SharedRegion>(std::move(region));
}

shared::TransportEvents CdpWebView::RegionEvents() {
  // The region's reader thread raises these: they reach the owner through Dispatch.
  shared::TransportEvents events;
  // The callbacks hold the browser and a copy of the session id, not the view, so the reader
  // thread touches none of the view's members. The browser has to outlive the use of these events.
  events.message = [&browser = browser_, session = session_](
                       std::string text, std::chrono::steady_clock::time_point arrival) {
    const int64_t arrival_ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(arrival.time_since_epoch()).count();
    browser.Post({{"method", kRegionMessage},
                  {"sessionId", session},
                  {"params", {{"text", std::move(text)}, {"arrival", arrival_ns}}}});
  };
  events.ended = [&browser = browser_, session = session_](const std::string& line) {
    if (line.empty()) return;
    browser.Post({{"method", kRegionLine}, {"sessionId", session}, {"params", {{"line", line}}}});
  };
  return events;
}

void CdpWebView::Log(const std::string& line) {
  if (events_.log) events_.log(line);
}

std::string CdpWebView::TransportKindForTesting() const {
  if (!attached_region_ || !attached_region_->attached()) return "";
  return over_devtools_ ? "devtools" : "socket";
}

void CdpWebView::EndLoopbackGrant() {
  // An open socket outlives the grant (tested): only a connection being made needs it.
  if (loopback_origin_.empty()) return;
  // The exchange empties loopback_origin_ while the message is built, so a second call returns
  // early and a grant is withdrawn once.
  browser_.Send("Browser.setPermission",
                {{"permission", {{"name", "loopback-network"}}},
                 {"setting", "prompt"},
                 {"origin", std::exchange(loopback_origin_, {})}},
                "");
}

void CdpWebView::DropTransport() {
  // Messages already queued by the old listener or timer carry the old number and no longer match:
  // one stamped 4 is ignored once this makes it 5. Replies still due to StartDevToolsChannel are
  // dropped the same way.
  ++transport_generation_;
  EndLoopbackGrant();
  socket_timer_ = std::jthread();  // stops and joins the pending deadline
  // The listener first: its handshake threads attach the region, and end with it.
  listener_.reset();
  if (attached_region_) attached_region_->Detach();
  attached_region_ = nullptr;
  transport_script_url_.clear();
  transport_config_ = Json();
  transport_session_.clear();
  transport_binding_.clear();
  transport_inbound_.clear();
  over_devtools_ = false;
}

// The first post to a document builds the transport and hands the page a worker address. A later
// one, even of another region, only evaluates the announcing call and leaves the attached region
// and its rules alone.
zb::Status CdpWebView::PostSharedRegion(shared_region::SharedRegion& any,
                                        const shared_region::RegionRules& rules, std::string_view json,
                                        const Pump* pump) {
  if (!options_.shared_buffer) {
    return zb::MakeError(zb::ErrorKind::kInvalidInput, msg::PostFailed(msg::kNotBufferView));
  }
  auto* region = dynamic_cast<shared::MirroredRegion*>(&any);
  if (region == nullptr) {
    return zb::MakeError(zb::ErrorKind::kInvalidInput, msg::PostFailed(msg::kNotMadeHere));
  }
  const std::string origin = OriginOf(source_);
  if (!main_context_ || origin.empty() || !Json::accept(json)) {
    return zb::MakeError(zb::ErrorKind::kInvalidInput, msg::PostFailed(msg::kNoDocument));
  }
  // Set by FailTransport: posts are refused until the page has a new main context.
  if (failed_document_ == main_context_) {
    return zb::MakeError(zb::ErrorKind::kUnavailable, msg::PostFailed(msg::kDocumentTransportFailed));
  }
  const bool first = attached_region_ == nullptr;
  std::string worker_url;
  if (first) {
    attached_region_ = region;
    transport_rules_ = rules;
    transport_binding_ = FreshName("__zw_out_");
    transport_inbound_ = FreshName("__zw_in_");
    transport_script_url_ = origin + "/__zw_transport_" + shared::NewToken().substr(0, 16) + ".js";
    // The members above are already set, so a failure has to undo them: after DropTransport the
    // next post counts as a first one again.
    if (zb::Status intercepted = EnableInterception(pump); !intercepted.ok()) {
      DropTransport();
      return intercepted;
    }
    Json config = {{"binding", transport_binding_},
                   {"inbound", transport_inbound_},
                   {"ringBegin", rules.ring_begin},
                   {"ringEnd", rules.ring_end},
                   {"pageWords", rules.page_words}};
    std::string fallback_why;
    // An empty reason means the socket is still possible. The test setting, a refused grant or a
    // listener that can't open each fill it, and the socket steps after that are skipped.
    if (transport_testing_.devtools) fallback_why = msg::kForcedFallback;
    if (fallback_why.empty()) {
      // Local Network Access refuses a loopback socket of the page's origin without the grant.
      auto granted = browser_.Call("Browser.grantPermissions",
                                   {{"permissions", {"loopbackNetwork"}}, {"origin", origin}}, "", pump);
      if (granted.ok()) {
        loopback_origin_ = origin;
      } else {
        fallback_why = msg::LoopbackRefused(granted.error().message);
      }
    }
    if (fallback_why.empty()) {
      const std::string token = shared::NewToken();
      auto listener = shared::TransportListener::Open(
          {"/t/", token, origin},
          [region, rules, events = RegionEvents(), &browser = browser_, session = session_,
           generation = transport_generation_](wait::UniqueFd socket, std::string early) {
            // Runs on a handshake thread. The region is attached before the message is posted, so
            // by the time OnSocketOpen withdraws the grant the socket has been handed over. The
            // region is held by plain pointer and must stay alive until DropTransport has run.
            region->Attach(std::move(socket), std::move(early), rules, events);
            browser.Post({{"method", kSocketOpen}, {"sessionId", session}, {"params", {{"generation", generation}}}});
          });
      if (listener.ok()) {
        listener_ = std::move(listener).value();
        config["url"] = "ws://127.0.0.1:" + std::to_string(listener_->port()) + "/t/" + token;
        // The address stays in the configuration with nobody listening, and over_devtools_ stays
        // false, so the switch comes through OnSocketDeadline as it does for a socket that is
        // late.
        if (transport_testing_.socket_refused) listener_.reset();
      } else {
        fallback_why = listener.error().message;
      }
    }
    over_devtools_ = !fallback_why.empty();
    if (over_devtools_) Log(msg::TransportOverDevTools(fallback_why));
    transport_config_ = std::move(config);
    worker_url = transport_script_url_;
  }
  // Both texts are dumped as JSON strings, which makes them valid script literals: a later post of
  // {"n":2} with 4096 bytes ends in Shared(4096, "", "{\"n\":2}"), where the empty address asks
  // for no worker.
  const std::string call = browser_.deliver_name() + "Shared(" + std::to_string(region->SizeBytes()) + ", " +
                           Json(worker_url).dump() + ", " + Json(std::string(json)).dump() + ")";
  Json params = {{"expression", call}, {"contextId", *main_context_}, {"returnByValue", true}};
  auto answer = browser_.Call("Runtime.evaluate", std::move(params), session_, pump);
  const Json value =
      answer.ok() ? answer->value("result", Json::object()).value("value", Json()) : Json();
  // Only an empty string means success. Another string is passed on as the reason, and any other
  // value, or none, reports the whole answer.
  if (!value.is_string() || !value.get<std::string>().empty()) {
    // A failed later post leaves the existing transport in place.
    if (first && attached_region_ == region) DropTransport();
    if (!answer.ok()) return std::move(answer).error();
    return zb::MakeError(zb::ErrorKind::kUnavailable,
                         msg::PostFailed(value.is_string() ? value.get<std::string>() : answer->dump()));
  }
  if (first && !over_devtools_) {
    socket_timer_ = std::jthread([&browser = browser_, session = session_, generation = transport_generation_,
                                  limit = transport_testing_.socket_limit](std::stop_token stop) {
      SetCurrentThreadName("zt-socket-limit");
      std::mutex mu;
      std::condition_variable_any cv;
      std::unique_lock lock(mu);
      // Nothing notifies this variable: the wait ends at the limit or as soon as a stop is
      // requested, so the join in DropTransport doesn't sit out the limit.
      cv.wait_for(lock, stop, limit, [] { return false; });
      if (stop.stop_requested()) return;
      browser.Post({{"method", kSocketDeadline}, {"sessionId", session}, {"params", {{"generation", generation}}}});
    });
  }
  return zb::Ok();
}

void CdpWebView::OnSocketOpen(uint64_t generation) {
  if (generation == transport_generation_) EndLoopbackGrant();
}

// The worker is held at its start until the last command here, so the configuration, and the
// binding when DevTools is used, are sent ahead of its script.
void CdpWebView::OnTransportWorker(const std::string& worker_session) {
  transport_session_ = worker_session;
  // Its own global only, before its script runs: the page's realm never holds the token.
  browser_.Send("Runtime.evaluate",
                {{"expression", "self.__ZW_TRANSPORT__ = " + transport_config_.dump() + "; 0"}},
                worker_session);
  transport_config_ = Json();  // one worker only
  if (over_devtools_) StartDevToolsChannel("");
  browser_.Send("Runtime.runIfWaitingForDebugger", Json::object(), worker_session);
}

void CdpWebView::OnSocketDeadline(uint64_t generation) {
  if (generation != transport_generation_ || !attached_region_ || over_devtools_) return;
  // Closing the listener joins its handshakes: a socket that made it is attached by now.
  listener_.reset();
  EndLoopbackGrant();
  if (attached_region_->attached()) return;
  over_devtools_ = true;
  Log(msg::TransportOverDevTools(msg::kSocketLate));
  if (transport_session_.empty()) {
    // The worker has not started yet: it starts on the DevTools channel.
    if (transport_config_.is_object()) transport_config_.erase("url");
    return;
  }
  // The worker may not have run its script yet: then its configuration loses the socket.
  const std::string inbound = "self." + transport_inbound_;
  // If the inbound function exists the script has run, and null is passed to it; otherwise the
  // address is deleted before the script reads it.
  StartDevToolsChannel("typeof " + inbound + " === 'function' ? " + inbound +
                       "(null) : self.__ZW_TRANSPORT__ && delete self.__ZW_TRANSPORT__.url");
}

void CdpWebView::StartDevToolsChannel(std::string then) {
  // Tapped before the binding exists: the worker may call it as soon as it does.
  auto channel = std::make_unique<DevToolsChannel>(browser_, transport_session_, transport_binding_,
                                                   transport_inbound_);
  const auto failed = [this, alive = alive_, generation = transport_generation_](const Json& reply) {
    // The alive flag is read first, because the view may be gone when a reply arrives and its
    // members can't be touched then.
    if (!*alive || generation != transport_generation_) return;
    if (const auto error = reply.find("error"); error != reply.end()) {
      FailTransport(error->value("message", std::string("error")));
    } else if (const auto result = reply.find("result");
               result != reply.end() && result->contains("exceptionDetails")) {
      FailTransport((*result)["exceptionDetails"].value("text", std::string("exception")));
    }
  };
  browser_.Send("Runtime.enable", Json::object(), transport_session_);
  browser_.CallAsync("Runtime.addBinding", {{"name", transport_binding_}}, transport_session_, failed);
  // Sent after the binding, so a worker told to switch already has it to call.
  if (!then.empty()) browser_.CallAsync("Runtime.evaluate", {{"expression", then}}, transport_session_, failed);
  attached_region_->Attach(std::move(channel), transport_rules_, RegionEvents());
}

void CdpWebView::FailTransport(std::string_view why) {
  Log(msg::TransportFailed(why));
  failed_document_ = main_context_;
  // This changes the generation, so if both the binding and the switch fail, the second reply is
  // ignored and one failure is logged.
  DropTransport();
}

}  // namespace zplatform::browser
