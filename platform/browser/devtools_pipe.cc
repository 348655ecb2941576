/*
 * Cuts the browser's byte stream into messages and sorts each one to a reply handler, an event tap
 * or the queue that the owner's thread drains. The reader thread does this from construction until
 * end of file or a read error, then reaps the browser and queues a last closed entry. Writers take
 * turns on write_mu_, while mu_ guards the queue, the handlers and the taps. Handlers and taps run
 * with mu_ released, so they may call back into the pipe.
 */
#include "platform/browser/devtools_pipe.h"

#include <errno.h>
#include <unistd.h>

#include "platform/browser/json_text.h"
#include "platform/browser/pipe_write.h"
#include "platform/thread/thread_name.h"

namespace zplatform::browser {

DevToolsPipe::DevToolsPipe(int command_fd, int event_fd, Wake wake, Reap reap)
    : command_fd_(command_fd), event_fd_(event_fd), wake_(std::move(wake)), reap_(std::move(reap)) {
  reader_ = std::jthread([this](std::stop_token stop) { ReadLoop(stop); });
}

DevToolsPipe::~DevToolsPipe() {
  // The reader ends at EOF, which the owner causes by ending the browser before this runs.
  reader_.request_stop();
}

bool DevToolsPipe::Send(const Json& message) {
  if (closed()) return false;
  // Invalid UTF-8 is replaced, where a plain dump would throw. Control characters are escaped in
  // the dump, so the NUL added next is the only one.
  std::string text = message.dump(-1, ' ', false, Json::error_handler_t::replace);
  text.push_back('\0');
  std::lock_guard lock(write_mu_);
  // The browser may be gone before the reader has seen its end: the write then fails instead of
  // raising SIGPIPE.
  return WriteAllNoSigpipe(command_fd_, text.data(), text.size());
}

bool DevToolsPipe::SendWithReplyHandler(Json message, ReplyHandler handler) {
  const int64_t id = NextId();
  message["id"] = id;
  {
    // The handler is stored before sending, as the reply may arrive before Send returns. ReadLoop
    // closes the pipe under this same lock, so no handler is added after it has cleared them.
    std::lock_guard lock(mu_);
    if (closed()) return false;
    reply_handlers_[id] = std::move(handler);
  }
  if (Send(message)) return true;
  std::lock_guard lock(mu_);
  reply_handlers_.erase(id);
  return false;
}

void DevToolsPipe::SetEventTap(const std::string& session, const std::string& method, EventTap tap) {
  std::lock_guard lock(mu_);
  taps_[session] = Tap{method, std::move(tap)};
}

void DevToolsPipe::RemoveEventTap(const std::string& session) {
  std::lock_guard lock(mu_);
  taps_.erase(session);
}

void DevToolsPipe::Post(Json message) {
  {
    std::lock_guard lock(mu_);
    if (closed()) return;
    queue_.push_back(Incoming{std::move(message)});
  }
  cv_.notify_all();
  if (wake_) wake_();
}

std::deque<Incoming> DevToolsPipe::TakeAll() {
  std::lock_guard lock(mu_);
  return std::exchange(queue_, {});
}

void DevToolsPipe::WaitForIncoming() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return !queue_.empty(); });
}

void DevToolsPipe::Deliver(std::string& text) {
  // The parser rejects lone surrogates, and the whole message would be dropped with them.
  ReplaceLoneSurrogates(text);
  Json message = Json::parse(text, nullptr, false);
  if (message.is_discarded() || !message.is_object()) return;
  ReplyHandler handler;
  EventTap tap;
  {
    std::lock_guard lock(mu_);
    if (const auto id = message.find("id"); id != message.end() && id->is_number_integer()) {
      if (auto it = reply_handlers_.find(id->get<int64_t>()); it != reply_handlers_.end()) {
        handler = std::move(it->second);
        reply_handlers_.erase(it);
      }
    } else if (const auto session = message.find("sessionId");
               !taps_.empty() && session != message.end() && session->is_string()) {
      if (auto it = taps_.find(session->get<std::string>());
          it != taps_.end() && message.value("method", "") == it->second.method) {
        tap = it->second.tap;  // a copy: the tap may be removed while it runs
      }
    }
    // A reply whose id has no handler is queued for the owner.
    if (!handler && !tap) queue_.push_back(Incoming{std::move(message)});
  }
  if (handler) {
    handler(message);
    return;
  }
  if (tap) {
    const auto params = message.find("params");
    tap(params != message.end() ? *params : Json::object());
    return;
  }
  cv_.notify_all();
  if (wake_) wake_();
}

void DevToolsPipe::ReadLoop(std::stop_token stop) {
  SetCurrentThreadName("zt-cdp-read");
  std::string pending;
  char buf[65536];
  while (true) {
    const ssize_t n = ::read(event_fd_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    size_t start = 0;
    for (ssize_t i = 0; i < n; ++i) {
      // A message may span reads: {"a" stays in pending until a later read brings :1} and its NUL,
      // and then {"a":1} is delivered.
      if (buf[i] != '\0') continue;
      pending.append(buf + start, static_cast<size_t>(i) - start);
      Deliver(pending);
      pending.clear();
      start = static_cast<size_t>(i) + 1;
    }
    pending.append(buf + start, static_cast<size_t>(n) - start);
  }
  // Reaping may block, so it happens before mu_ is taken.
  const int status = reap_ ? reap_() : 0;
  {
    std::lock_guard lock(mu_);
    closed_.store(true, std::memory_order_release);
    reply_handlers_.clear();
    taps_.clear();
    queue_.push_back(Incoming{Json(), true, status});
  }
  cv_.notify_all();
  if (wake_) wake_();
}

}  // namespace zplatform::browser
